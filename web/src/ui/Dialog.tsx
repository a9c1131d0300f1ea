import * as DialogPrimitive from "@radix-ui/react-dialog";
import type { ComponentProps } from "react";
import { CloseIcon } from "./icons";
import { mergeClasses } from "./mergeClasses";

export function Dialog(props: ComponentProps<typeof DialogPrimitive.Root>) {
  return <DialogPrimitive.Root data-slot="dialog" {...props} />;
}

export function DialogTrigger(props: ComponentProps<typeof DialogPrimitive.Trigger>) {
  return <DialogPrimitive.Trigger data-slot="dialog-trigger" {...props} />;
}

/**
 * Escape inside an open type-ahead list (a combobox with its list expanded)
 * closes only that list: the dialog stays open.
 */
function keepOpenForOpenCombobox(event: KeyboardEvent): void {
  const target = event.target;
  if (target instanceof Element && target.closest('[role="combobox"][aria-expanded="true"]')) {
    event.preventDefault();
  }
}

export function DialogContent({
  className,
  children,
  showClose = true,
  onEscapeKeyDown,
  ...props
}: ComponentProps<typeof DialogPrimitive.Content> & { showClose?: boolean }) {
  return (
    <DialogPrimitive.Portal>
      <DialogPrimitive.Overlay data-slot="dialog-overlay" className="fixed inset-0 z-50 bg-background/70" />
      <DialogPrimitive.Content
        data-slot="dialog-content"
        className={mergeClasses(
          "fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-2rem)] max-w-lg max-h-[calc(100dvh-2rem)] -translate-x-1/2 -translate-y-1/2 " +
            "gap-4 overflow-y-auto rounded-lg border border-border bg-surface p-5 text-text shadow-lg outline-none",
          className,
        )}
        onEscapeKeyDown={(event) => {
          onEscapeKeyDown?.(event);
          keepOpenForOpenCombobox(event);
        }}
        {...props}
      >
        {children}
        {showClose && (
          <DialogPrimitive.Close
            className={
              "absolute top-3 right-3 inline-flex size-8 items-center justify-center rounded-sm text-muted transition-colors " +
              "cursor-pointer outline-none hover:bg-raised hover:text-text focus-visible:ring-2 focus-visible:ring-accent/60 phone:size-11"
            }
          >
            <CloseIcon className="size-4" />
            <span className="sr-only">Close</span>
          </DialogPrimitive.Close>
        )}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}

export function DialogHeader({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="dialog-header" className={mergeClasses("flex flex-col gap-1.5 pr-8", className)} {...props} />;
}

export function DialogFooter({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="dialog-footer"
      className={mergeClasses("flex flex-col-reverse gap-2 sm:flex-row sm:justify-end", className)}
      {...props}
    />
  );
}

/** Shared by dialog and panel titles. */
export const titleClasses = "m-0 text-base font-semibold normal-case tracking-normal text-text";

export function DialogTitle({ className, ...props }: ComponentProps<typeof DialogPrimitive.Title>) {
  return <DialogPrimitive.Title data-slot="dialog-title" className={mergeClasses(titleClasses, className)} {...props} />;
}

export function DialogDescription({ className, ...props }: ComponentProps<typeof DialogPrimitive.Description>) {
  return (
    <DialogPrimitive.Description
      data-slot="dialog-description"
      className={mergeClasses("text-sm text-muted", className)}
      {...props}
    />
  );
}
