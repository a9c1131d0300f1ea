import type { ComponentProps } from "react";
import { mergeClasses } from "./mergeClasses";

/** Shared by inputs and select triggers: keyboard focus turns the border accent with a soft ring. */
export const fieldFocusClasses =
  "outline-none focus-visible:border-accent focus-visible:ring-2 focus-visible:ring-accent/30 " +
  "disabled:cursor-not-allowed disabled:opacity-50";

export function Input({ className, type, ...props }: ComponentProps<"input">) {
  return (
    <input
      data-slot="input"
      type={type}
      className={mergeClasses(
        "min-h-9 w-full min-w-0 rounded-md border border-border bg-surface px-3 py-1 text-sm text-text placeholder:text-muted " +
          "aria-invalid:border-danger phone:min-h-11",
        fieldFocusClasses,
        className,
      )}
      {...props}
    />
  );
}
