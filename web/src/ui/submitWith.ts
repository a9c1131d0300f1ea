import type { FormEvent } from "react";

/** A form's submit handler: keeps the browser from submitting, then runs the action. */
export function submitWith(event: FormEvent, action: () => unknown): void {
  event.preventDefault();
  action();
}
