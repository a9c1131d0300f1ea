import type { ChangeEvent, ComponentProps, ReactNode } from "react";
import { Button } from "./Button";
import { mergeClasses } from "./mergeClasses";

/** The kit's label text: mono, label size, upper case. */
export const labelClasses = "font-mono text-label uppercase";

export interface FieldProps extends Omit<ComponentProps<"div">, "children"> {
  label: ReactNode;
  /** The id of the control, which the label names. */
  name: string;
  error?: ReactNode;
  children: ReactNode;
}

export function Field({ label, name, error, children, className, ...props }: FieldProps) {
  return (
    <div className={mergeClasses("flex min-w-0 flex-col gap-1", className)} {...props}>
      <label htmlFor={name} className={mergeClasses(labelClasses, "text-muted")}>
        {label}
      </label>
      {children}
      {error ? (
        <p role="alert" className="m-0 text-sm text-danger">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export interface FormActionsProps extends ComponentProps<"div"> {
  saving?: boolean;
  submitLabel: ReactNode;
  onCancel: () => void;
}

export function FormActions({ saving = false, submitLabel, onCancel, className, ...props }: FormActionsProps) {
  return (
    <div className={mergeClasses("flex flex-wrap justify-end gap-2", className)} {...props}>
      <Button variant="ghost" onClick={onCancel} disabled={saving}>
        Cancel
      </Button>
      <Button variant="primary" type="submit" disabled={saving}>
        {saving ? "Saving…" : submitLabel}
      </Button>
    </div>
  );
}

export interface CheckboxFieldProps extends Omit<ComponentProps<"label">, "onChange"> {
  label: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function CheckboxField({ label, checked, onChange, className, ...props }: CheckboxFieldProps) {
  return (
    <label className={mergeClasses("inline-flex min-h-9 items-center gap-2 text-sm phone:min-h-11", className)} {...props}>
      <input
        type="checkbox"
        className="size-4 accent-accent"
        checked={checked}
        onChange={(event: ChangeEvent<HTMLInputElement>) => onChange(event.target.checked)}
      />
      {label}
    </label>
  );
}
