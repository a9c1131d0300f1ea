import type { ComponentProps } from "react";
import { titleClasses } from "./Dialog";
import { mergeClasses } from "./mergeClasses";

export function Panel({ className, ...props }: ComponentProps<"section">) {
  return (
    <section
      data-slot="panel"
      className={mergeClasses("m-0 flex min-w-0 flex-col gap-4 rounded-lg border border-border bg-surface p-5 phone:p-4", className)}
      {...props}
    />
  );
}

export function PanelHeader({ className, ...props }: ComponentProps<"header">) {
  return (
    <header
      data-slot="panel-header"
      className={mergeClasses("flex flex-wrap items-center justify-between gap-3", className)}
      {...props}
    />
  );
}

export function PanelTitle({ className, ...props }: ComponentProps<"h2">) {
  return <h2 data-slot="panel-title" className={mergeClasses(titleClasses, className)} {...props} />;
}
