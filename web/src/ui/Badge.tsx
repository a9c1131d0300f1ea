import { Slot } from "@radix-ui/react-slot";
import type { ComponentProps } from "react";
import { mergeClasses } from "./mergeClasses";

export type BadgeVariant = "default" | "outline" | "accent" | "danger";

const VARIANTS: Record<BadgeVariant, string> = {
  default: "border-border bg-raised text-muted",
  outline: "border-border text-muted",
  accent: "border-accent/50 text-accent",
  danger: "border-danger/50 text-danger",
};

export function Badge({
  variant = "default",
  asChild = false,
  className,
  ...props
}: ComponentProps<"span"> & { variant?: BadgeVariant; asChild?: boolean }) {
  const Component = asChild ? Slot : "span";
  return (
    <Component
      data-slot="badge"
      className={mergeClasses(
        "inline-flex w-fit items-center gap-1 rounded-sm border px-1.5 py-0.5 font-mono text-label uppercase",
        VARIANTS[variant],
        className,
      )}
      {...props}
    />
  );
}
