import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The theme's own scale names: `text-label` is a font size (so a later text
// size replaces it, a text colour does not), `rounded-bar` a radius.
const merge = extendTailwindMerge({
  extend: { theme: { text: ["label"], radius: ["bar"] } },
});

/** Joins class parts (texts, lists, maps of class to flag); a later utility wins over an earlier one for the same property. */
export function mergeClasses(...parts: ClassValue[]): string {
  return merge(clsx(parts));
}
