import type { ComponentProps, ReactNode } from "react";
import { labelClasses } from "./Field";
import { mergeClasses } from "./mergeClasses";

/** Figures in a grid of equal columns, split by hairlines of the border colour. */
export function StatGrid({ className, ...props }: ComponentProps<"dl">) {
  return (
    <dl
      className={mergeClasses(
        "m-0 grid grid-cols-4 gap-px overflow-hidden rounded-lg border border-border bg-border phone:grid-cols-2",
        className,
      )}
      {...props}
    />
  );
}

export interface StatProps extends Omit<ComponentProps<"div">, "children"> {
  label: string;
  value?: ReactNode;
  note?: ReactNode;
  accent?: boolean;
  children?: ReactNode;
}

export function Stat({ label, value, note, accent = false, children, className, ...props }: StatProps) {
  return (
    <div className={mergeClasses("flex flex-col gap-1 bg-surface px-4 py-3", className)} {...props}>
      <dt className={mergeClasses(labelClasses, "text-muted")}>{label}</dt>
      {value !== undefined && (
        <dd
          data-figure={label}
          className={mergeClasses(
            "m-0 font-mono text-xl font-semibold tabular-nums tracking-tight",
            accent ? "text-accent" : "text-text",
          )}
        >
          {value}
        </dd>
      )}
      {note ? <dd className="m-0 truncate font-mono text-xs tabular-nums text-muted">{note}</dd> : null}
      {children !== undefined && children !== null && <dd className="m-0">{children}</dd>}
    </div>
  );
}
