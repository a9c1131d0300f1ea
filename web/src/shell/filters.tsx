/** The filter widgets that several screens share. */
import * as ToggleGroupPrimitive from "@radix-ui/react-toggle-group";
import { useId, useState, type ComponentProps, type ReactNode } from "react";
import { Button, ChevronDownIcon, ChevronUpIcon, labelClasses, mergeClasses } from "../ui";
import { useIsPhone } from "./router";

export function FilterField({ label, control }: { label: ReactNode; control: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <label htmlFor={id} className={mergeClasses(labelClasses, "text-muted")}>
        {label}
      </label>
      {control(id)}
    </div>
  );
}

export interface FilterGroupProps {
  count: number;
  onClear?: () => void;
  className?: string;
  children: ReactNode;
}

/** A screen's filter controls; on a phone they fold behind a "Filters" toggle. */
export function FilterGroup({ count, onClear, className, children }: FilterGroupProps) {
  const id = useId();
  const phone = useIsPhone();
  const [open, setOpen] = useState(false);
  const container = (
    <div role="group" aria-label="Filters" id={id} className={className} hidden={phone && !open}>
      {children}
    </div>
  );
  if (!phone) return container;
  return (
    <>
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="secondary" data-filter-toggle="" aria-expanded={open} aria-controls={id} onClick={() => setOpen((o) => !o)}>
          Filters
          {count > 0 ? (
            <span className="font-mono text-muted" data-testid="filter-count">
              {count}
            </span>
          ) : null}
          {open ? <ChevronUpIcon /> : <ChevronDownIcon />}
        </Button>
        {count > 0 && onClear ? (
          <Button variant="ghost" onClick={onClear}>
            Clear filters
          </Button>
        ) : null}
      </div>
      {container}
    </>
  );
}

export function ToggleGroup({ className, ...props }: ComponentProps<typeof ToggleGroupPrimitive.Root>) {
  return (
    <ToggleGroupPrimitive.Root
      data-slot="toggle-group"
      className={mergeClasses("inline-flex w-fit items-center gap-0.5 rounded-md border border-border bg-surface p-0.5", className)}
      {...props}
    />
  );
}

export function ToggleGroupItem({ className, ...props }: ComponentProps<typeof ToggleGroupPrimitive.Item>) {
  return (
    <ToggleGroupPrimitive.Item
      data-slot="toggle-group-item"
      className={mergeClasses(
        "inline-flex min-h-8 cursor-pointer items-center justify-center rounded-sm px-2.5 text-sm text-muted outline-none " +
          "focus-visible:ring-2 focus-visible:ring-accent/60 data-[state=on]:bg-raised data-[state=on]:text-text " +
          "disabled:pointer-events-none disabled:opacity-50 phone:min-h-10",
        className,
      )}
      {...props}
    />
  );
}
