import { Slot } from "@radix-ui/react-slot";
import type { ComponentProps } from "react";
import { mergeClasses } from "./mergeClasses";

export type ButtonVariant = "primary" | "secondary" | "outline" | "ghost" | "danger";
export type ButtonSize = "default" | "sm" | "icon";

const BASE =
  "inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-md border border-transparent text-sm font-medium " +
  "transition-colors cursor-pointer outline-none focus-visible:ring-2 focus-visible:ring-accent/60 " +
  "disabled:pointer-events-none disabled:opacity-50 [&_svg]:pointer-events-none [&_svg]:shrink-0";

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "bg-accent font-semibold text-on-accent hover:bg-accent/90",
  secondary: "border-border bg-raised text-text hover:bg-selected",
  outline: "border-border bg-surface text-text hover:bg-raised",
  ghost: "text-muted hover:bg-raised hover:text-text",
  danger: "bg-danger font-semibold text-on-accent hover:bg-danger/90",
};

const SIZES: Record<ButtonSize, string> = {
  default: "min-h-9 px-3.5 phone:min-h-11",
  sm: "min-h-8 rounded-sm px-2.5 phone:min-h-11",
  icon: "size-9 phone:size-11",
};

/** Ghost buttons that revoke, archive or delete stay red on hover. */
export const dangerGhostClass = "text-danger hover:text-danger";

export function buttonClasses(variant: ButtonVariant = "secondary", size: ButtonSize = "default", className?: string) {
  return mergeClasses(BASE, VARIANTS[variant], SIZES[size], className);
}

export interface ButtonProps extends ComponentProps<"button"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  asChild?: boolean;
}

export function Button({ variant = "secondary", size = "default", asChild = false, className, type, ...props }: ButtonProps) {
  const classes = buttonClasses(variant, size, className);
  if (asChild) return <Slot data-slot="button" className={classes} {...props} />;
  return <button data-slot="button" type={type ?? "button"} className={classes} {...props} />;
}
