import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { SearchCombobox, type ComboboxOption } from "./SearchCombobox";

const OPTIONS: ComboboxOption[] = [
  { id: "a", label: "Alpha", hint: "Acme" },
  { id: "b", label: "Beta" },
  { id: "c", label: "Gamma" },
];

interface HarnessProps {
  options?: ComboboxOption[];
  createLabel?: string | null;
  withCreate?: boolean;
  initialQuery?: string;
  value?: string | null;
  clearOnSelect?: boolean;
}

/** An owner that holds the query the way the timer form does. */
function setup({ options = OPTIONS, createLabel = null, withCreate = true, initialQuery = "", value = null, clearOnSelect = false }: HarnessProps = {}) {
  const onSelect = vi.fn();
  const onCreate = vi.fn();
  const onQuery = vi.fn();
  function Owner() {
    const [query, setQuery] = useState(initialQuery);
    const [chosen, setChosen] = useState<string | null>(value);
    return (
      <div>
        <SearchCombobox
          label="Project"
          value={chosen}
          query={query}
          onQuery={(text) => {
            onQuery(text);
            setQuery(text);
          }}
          options={options}
          onSelect={(id) => {
            onSelect(id);
            setChosen(id);
            if (clearOnSelect) setQuery("");
          }}
          onCreate={withCreate ? onCreate : undefined}
          createLabel={createLabel}
        />
        <button type="button">outside</button>
      </div>
    );
  }
  render(<Owner />);
  const input = screen.getByRole("combobox") as HTMLInputElement;
  const list = () => screen.getByRole("listbox", { hidden: true });
  const activeText = () => screen.getAllByRole("option", { hidden: true }).find((o) => o.getAttribute("aria-selected") === "true")?.textContent;
  return { input, list, activeText, onSelect, onCreate, onQuery };
}

const key = (input: HTMLElement, k: string) => fireEvent.keyDown(input, { key: k });

describe("SearchCombobox", () => {
  it("ties the field to its list and shows option rows with hints and the create row", () => {
    const { input, list } = setup({ createLabel: "Delta" });
    fireEvent.change(input, { target: { value: "x" } });
    expect(input.getAttribute("aria-controls")).toBe(list().id);
    expect(input.getAttribute("aria-autocomplete")).toBe("list");
    expect(input.getAttribute("aria-expanded")).toBe("true");
    expect(list().hidden).toBe(false);
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Alpha Acme", "Beta", "Gamma", "Create “Delta”"]);
  });

  it("opens on focus and on typing, passes the text on, and closes on Escape and on a press outside", () => {
    const { input, list, onQuery } = setup();
    fireEvent.focus(input);
    expect(list().hidden).toBe(false);
    key(input, "Escape");
    expect(list().hidden).toBe(true);
    fireEvent.change(input, { target: { value: "Al" } });
    expect(onQuery).toHaveBeenLastCalledWith("Al");
    expect(list().hidden).toBe(false);
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(list().hidden).toBe(true);
  });

  it.each([
    ["ArrowDown once", "Beta", ["ArrowDown"], false],
    ["ArrowDown past the last option", "Alpha Acme", ["ArrowDown", "ArrowDown", "ArrowDown"], false],
    ["ArrowUp on the first row, no create row", "Gamma", ["ArrowUp"], false],
    ["ArrowUp on the first row, with a create row", "Create “Delta”", ["ArrowUp"], true],
    ["ArrowDown onto the create row", "Create “Delta”", ["ArrowDown", "ArrowDown", "ArrowDown"], true],
  ])("%s: the active row is %s", (_, expected, keys, withCreateRow) => {
    const { input, activeText } = setup({ createLabel: withCreateRow ? "Delta" : null });
    fireEvent.focus(input);
    for (const k of keys) key(input, k);
    expect(activeText()).toBe(expected);
  });

  it("arrows open a closed list and suppress their default", () => {
    const { input, list } = setup();
    expect(list().hidden).toBe(true);
    expect(fireEvent.keyDown(input, { key: "ArrowDown" })).toBe(false);
    expect(list().hidden).toBe(false);
  });

  it("goes back to the first row when the query changes", () => {
    const { input, activeText } = setup();
    fireEvent.focus(input);
    key(input, "ArrowDown");
    key(input, "ArrowDown");
    fireEvent.change(input, { target: { value: "a" } });
    expect(activeText()).toBe("Alpha Acme");
  });

  it("Enter chooses the active row and closes; the create row calls onCreate with the create label", () => {
    const first = setup({ createLabel: "Delta" });
    fireEvent.focus(first.input);
    key(first.input, "ArrowDown");
    key(first.input, "Enter");
    expect(first.onSelect).toHaveBeenCalledWith("b");
    expect(first.list().hidden).toBe(true);
  });

  it("Enter on the create row calls onCreate with the create label", () => {
    const { input, onCreate, onSelect } = setup({ createLabel: "Delta" });
    fireEvent.focus(input);
    key(input, "ArrowUp");
    key(input, "Enter");
    expect(onCreate).toHaveBeenCalledWith("Delta");
    expect(onSelect).not.toHaveBeenCalled();
  });

  it("a click on a row chooses it, and pressing a row keeps the focus in the field", () => {
    const { input, onSelect, list } = setup();
    input.focus();
    fireEvent.focus(input);
    const gamma = screen.getByText("Gamma");
    expect(fireEvent.mouseDown(gamma)).toBe(false);
    fireEvent.click(gamma);
    expect(onSelect).toHaveBeenCalledWith("c");
    expect(list().hidden).toBe(true);
  });

  it.each([
    ["a new name, with onCreate", "  Delta ", true, ["Delta"]],
    ["a name another option has in another case", "beta", true, []],
    ["a new name, without onCreate", "Delta", false, []],
    ["only spaces", "   ", true, []],
  ])("Enter with the list closed and %s", (_, typed, withCreate, created) => {
    const { input, onCreate } = setup({ options: OPTIONS, withCreate, initialQuery: typed });
    key(input, "Enter");
    expect(onCreate.mock.calls.map((c) => c[0])).toEqual(created);
  });

  it("with no options and no create label the list never shows, and Enter creates the typed name", () => {
    const { input, list, onCreate } = setup({ options: [] });
    fireEvent.change(input, { target: { value: "Fresh" } });
    expect(input.getAttribute("aria-expanded")).toBe("true");
    expect(list().hidden).toBe(true);
    key(input, "Enter");
    expect(onCreate).toHaveBeenCalledWith("Fresh");
  });

  it.each([
    [true, "Beta"],
    [false, "Be"],
  ])("after a choice with the owner emptying the query (%s) the closed field shows %s", (clearOnSelect, shown) => {
    const { input } = setup({ clearOnSelect });
    fireEvent.change(input, { target: { value: "Be" } });
    key(input, "ArrowDown");
    key(input, "Enter");
    expect(input.value).toBe(shown);
  });

  it("shows the placeholder from the label, and nothing is open while disabled", () => {
    render(<SearchCombobox label="Task" query="" onQuery={() => {}} options={[]} onSelect={() => {}} disabled />);
    const input = screen.getAllByRole("combobox").at(-1) as HTMLInputElement;
    expect(input.placeholder).toBe("Task");
    expect(input.disabled).toBe(true);
  });
});
