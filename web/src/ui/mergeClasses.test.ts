import { describe, expect, it } from "vitest";
import { mergeClasses } from "./mergeClasses";

describe("mergeClasses", () => {
  it.each<[string, Parameters<typeof mergeClasses>, string]>([
    ["a text colour beside text-label stays", ["text-label uppercase", "text-muted"], "text-label uppercase text-muted"],
    ["a later text size replaces text-label", ["text-label", "text-sm"], "text-sm"],
    ["text-label replaces an earlier text size", ["text-sm text-muted", "text-label"], "text-muted text-label"],
    ["false and empty parts drop, the later padding wins", ["px-3", false, "", "px-4"], "px-4"],
    ["a caller's width replaces the component's", ["max-w-lg grid gap-4", "max-w-xl"], "grid gap-4 max-w-xl"],
    ["a caller's alignment replaces the heading's", ["text-left text-muted", "text-right"], "text-muted text-right"],
    ["maps and lists", [["a", { b: true, c: false }], null, undefined, "d"], "a b d"],
    ["the bar radius is a radius", ["rounded-md", "rounded-bar"], "rounded-bar"],
    ["theme colours with opacity conflict by property", ["bg-raised hover:bg-selected", "bg-accent/90"], "hover:bg-selected bg-accent/90"],
  ])("%s", (_, parts, expected) => {
    expect(mergeClasses(...parts)).toBe(expected);
  });
});
