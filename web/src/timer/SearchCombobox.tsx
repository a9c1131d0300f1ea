import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { labelClasses, mergeClasses } from "../ui";
import { fieldFocusClasses } from "../ui/Input";

export interface ComboboxOption {
  id: string;
  label: string;
  hint?: string;
}

export interface SearchComboboxProps {
  label: string;
  /** Keeps the label for screen readers only. */
  hideLabel?: boolean;
  /** The chosen option's id. */
  value?: string | null;
  /** The typed text; the owner holds it. */
  query: string;
  onQuery: (text: string) => void;
  options: readonly ComboboxOption[];
  onSelect: (id: string) => void;
  onCreate?: (name: string) => void;
  /** When given, a last row offers to create a choice with this name. */
  createLabel?: string | null;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
}

/**
 * A text field with a list of matching choices below it. It neither filters
 * nor fetches: the owner passes the typed text and the choices in.
 */
export function SearchCombobox({
  label,
  hideLabel = false,
  value = null,
  query,
  onQuery,
  options,
  onSelect,
  onCreate,
  createLabel = null,
  placeholder,
  disabled = false,
  className,
}: SearchComboboxProps) {
  const id = useId();
  const inputId = `${id}-input`;
  const listId = `${id}-list`;
  const rootRef = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);

  const hasCreateRow = createLabel !== null && createLabel !== "";
  const rowCount = options.length + (hasCreateRow ? 1 : 0);

  // The active row goes back to the first whenever the rows may have changed.
  const resetKey = `${query}\u0000${options.length}\u0000${createLabel ?? ""}\u0000${hasCreateRow}`;
  const [seenKey, setSeenKey] = useState(resetKey);
  if (seenKey !== resetKey) {
    setSeenKey(resetKey);
    setActive(0);
  }

  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent | MouseEvent) => {
      if (event.target instanceof Node && rootRef.current?.contains(event.target)) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const chosenLabel = value ? (options.find((option) => option.id === value)?.label ?? "") : "";
  const shown = open || query !== "" ? query : chosenLabel;
  const listShown = open && rowCount > 0;
  const activeRow = Math.min(active, Math.max(rowCount - 1, 0));

  const choose = (row: number) => {
    const option = options[row];
    if (option) onSelect(option.id);
    else if (hasCreateRow && onCreate) onCreate(createLabel);
    setOpen(false);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp": {
        event.preventDefault();
        setOpen(true);
        if (rowCount === 0) {
          setActive(0);
        } else {
          const step = event.key === "ArrowDown" ? 1 : -1;
          setActive((activeRow + step + rowCount) % rowCount);
        }
        return;
      }
      case "Enter": {
        event.preventDefault();
        if (listShown) {
          choose(activeRow);
          return;
        }
        const name = query.trim();
        const taken = options.some((option) => option.label.toLowerCase() === name.toLowerCase());
        if (onCreate && name !== "" && !taken) {
          onCreate(name);
          setOpen(false);
        }
        return;
      }
      case "Escape":
        setOpen(false);
        return;
    }
  };

  return (
    <div ref={rootRef} data-slot="search-combobox" className={mergeClasses("relative flex min-w-40 flex-1 flex-col gap-1", className)}>
      <label htmlFor={inputId} className={hideLabel ? "sr-only" : mergeClasses(labelClasses, "text-muted")}>
        {label}
      </label>
      <input
        id={inputId}
        type="text"
        role="combobox"
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={listShown ? `${listId}-${activeRow}` : undefined}
        autoComplete="off"
        spellCheck={false}
        disabled={disabled}
        placeholder={placeholder ?? label}
        value={shown}
        onChange={(event) => {
          onQuery(event.target.value);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onKeyDown={onKeyDown}
        className={mergeClasses(
          "min-h-9 w-full min-w-0 rounded-md border border-border bg-surface px-3 py-1 text-sm text-text placeholder:text-muted phone:min-h-11",
          fieldFocusClasses,
        )}
      />
      <ul
        id={listId}
        role="listbox"
        aria-label={label}
        hidden={!listShown}
        className="absolute top-full right-0 left-0 z-40 mt-1 max-h-64 overflow-y-auto rounded-md border border-border bg-surface p-1 text-sm shadow-lg"
      >
        {options.map((option, row) => (
          <li
            key={option.id}
            id={`${listId}-${row}`}
            role="option"
            aria-selected={row === activeRow}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => choose(row)}
            className={mergeClasses(
              "cursor-pointer rounded-sm px-2.5 py-1.5 text-text phone:min-h-11",
              row === activeRow && "bg-raised",
            )}
          >
            {option.label}
            {option.hint ? <span className="text-muted"> {option.hint}</span> : null}
          </li>
        ))}
        {hasCreateRow ? (
          <li
            id={`${listId}-${options.length}`}
            role="option"
            aria-selected={activeRow === options.length}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => choose(options.length)}
            className={mergeClasses(
              "cursor-pointer rounded-sm px-2.5 py-1.5 text-muted phone:min-h-11",
              activeRow === options.length && "bg-raised",
            )}
          >
            {`Create “${createLabel}”`}
          </li>
        ) : null}
      </ul>
    </div>
  );
}
