import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Button } from "./Button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "./Dialog";
import { Field, FormActions } from "./Field";
import { PageHeader } from "./PageHeader";
import { Stat, StatGrid } from "./Stat";

describe("Button", () => {
  it("is a button of type button by default, so it never submits a form on its own", () => {
    const onSubmit = vi.fn((event: Event) => event.preventDefault());
    render(
      <form onSubmit={(e) => onSubmit(e.nativeEvent)}>
        <Button>Plain</Button>
      </form>,
    );
    const button = screen.getByRole("button", { name: "Plain" });
    expect(button.getAttribute("type")).toBe("button");
    expect(button.dataset.slot).toBe("button");
    fireEvent.click(button);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it("with asChild renders the link with the button's classes and no type", () => {
    render(
      <Button asChild variant="primary" className="w-full">
        <a href="/app/timer">Timer</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "Timer" });
    expect(document.querySelector("button")).toBeNull();
    expect(link.hasAttribute("type")).toBe(false);
    expect(link.dataset.slot).toBe("button");
    expect(link.className).toContain("bg-accent");
    expect(link.className).toContain("w-full");
  });
});

describe("DialogContent", () => {
  const open = (showClose?: boolean, extra: React.ReactNode = null) =>
    render(
      <Dialog defaultOpen>
        <DialogContent showClose={showClose}>
          <DialogTitle>Edit</DialogTitle>
          <DialogDescription>Change the entry.</DialogDescription>
          {extra}
        </DialogContent>
      </Dialog>,
    );

  it.each([
    [undefined, 1],
    [true, 1],
    [false, 0],
  ])("showClose %s gives %i close buttons with the hidden text", (showClose, count) => {
    open(showClose);
    expect(screen.queryAllByRole("button", { name: "Close" })).toHaveLength(count);
    expect(screen.queryAllByText("Close")).toHaveLength(count);
  });

  it("Escape in an open combobox closes only that list; the next Escape closes the dialog", () => {
    function Combo() {
      return <input role="combobox" aria-expanded="true" aria-controls="list" aria-label="Task" />;
    }
    open(true, <Combo />);
    const combo = screen.getByRole("combobox", { name: "Task" });
    combo.focus();
    fireEvent.keyDown(combo, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeNull();
    combo.setAttribute("aria-expanded", "false");
    fireEvent.keyDown(combo, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("PageHeader", () => {
  it.each([
    [0, "0"],
    [12, "12"],
    [null, null],
    [undefined, null],
  ])("count %s shows %s", (count, shown) => {
    render(<PageHeader title="Projects" count={count} />);
    expect(screen.queryByTestId("page-count")?.textContent ?? null).toBe(shown);
  });
});

describe("Field", () => {
  it("renders one alert only when there is an error, and labels the control by name", () => {
    const { rerender } = render(
      <Field label="Name" name="client-name">
        <input id="client-name" />
      </Field>,
    );
    expect(screen.queryAllByRole("alert")).toHaveLength(0);
    expect(screen.getByLabelText("Name").id).toBe("client-name");
    rerender(
      <Field label="Name" name="client-name" error="Name is required.">
        <input id="client-name" />
      </Field>,
    );
    expect(screen.getAllByRole("alert").map((el) => el.textContent)).toEqual(["Name is required."]);
  });
});

describe("FormActions", () => {
  it("while saving shows Saving… and disables both buttons", () => {
    const { rerender } = render(<FormActions saving={false} submitLabel="Save client" onCancel={() => {}} />);
    expect(screen.getByRole("button", { name: "Save client" }).getAttribute("type")).toBe("submit");
    rerender(<FormActions saving submitLabel="Save client" onCancel={() => {}} />);
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Cancel", "Saving…"]);
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});

describe("Stat", () => {
  it.each<[string, unknown, boolean]>([
    ["absent", undefined, false],
    ["0", 0, true],
    ["empty text", "", true],
    ["null", null, true],
  ])("a value %s renders a value dd: %s", (_, value, shown) => {
    render(
      <StatGrid>
        <Stat label="Total" value={value as React.ReactNode} />
      </StatGrid>,
    );
    const figure = document.querySelector("[data-figure]");
    expect(figure !== null).toBe(shown);
    if (figure) expect(figure.getAttribute("data-figure")).toBe("Total");
  });
});
