import type { ComponentProps, ReactNode } from "react";
import { mergeClasses } from "./mergeClasses";

export interface PageHeaderProps extends Omit<ComponentProps<"header">, "title"> {
  title: ReactNode;
  count?: ReactNode;
}

/** A screen's heading with an optional count, and the screen's actions beside it. */
export function PageHeader({ title, count, children, className, ...props }: PageHeaderProps) {
  return (
    <header className={mergeClasses("flex flex-wrap justify-between gap-x-6 gap-y-3", className)} {...props}>
      <h1 className="m-0 text-2xl font-semibold tracking-tight">
        {title}
        {count !== null && count !== undefined && (
          <>
            {" "}
            <span data-testid="page-count" className="font-mono text-[13px] font-normal tabular-nums text-muted">
              {count}
            </span>
          </>
        )}
      </h1>
      {children !== undefined && children !== null && <div className="flex flex-wrap gap-3">{children}</div>}
    </header>
  );
}
