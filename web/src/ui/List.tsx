import type { ComponentProps } from "react";
import { mergeClasses } from "./mergeClasses";

export function List({ className, ...props }: ComponentProps<"ul">) {
  return (
    <ul
      data-slot="list"
      className={mergeClasses("m-0 flex list-none flex-col rounded-lg border border-border bg-surface p-0", className)}
      {...props}
    />
  );
}

export function ListItem({ className, ...props }: ComponentProps<"li">) {
  return (
    <li
      data-slot="list-item"
      className={mergeClasses("flex min-h-11 items-center gap-3 border-b border-border px-3 py-1.5 last:border-b-0", className)}
      {...props}
    />
  );
}
