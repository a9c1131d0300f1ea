import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FilterField, FilterGroup } from "./filters";

function phoneLayout(matches: boolean) {
  vi.stubGlobal("matchMedia", vi.fn(() => ({ matches, addEventListener: () => {}, removeEventListener: () => {} })));
}

afterEach(() => vi.unstubAllGlobals());

describe("FilterGroup", () => {
  it("on a phone with two filters: a toggle with the count and a clear button; the controls show when opened", () => {
    phoneLayout(true);
    const onClear = vi.fn();
    render(
      <FilterGroup count={2} onClear={onClear}>
        <FilterField label="Client" control={(id) => <input id={id} />} />
      </FilterGroup>,
    );
    const toggle = screen.getByRole("button", { name: /Filters/ });
    expect(screen.getByTestId("filter-count").textContent).toBe("2");
    const group = document.getElementById(toggle.getAttribute("aria-controls") ?? "")!;
    expect([group.getAttribute("role"), group.getAttribute("aria-label")]).toEqual(["group", "Filters"]);
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(group.hidden).toBe(true);
    fireEvent.click(toggle);
    expect(group.hidden).toBe(false);
    expect(screen.getByLabelText("Client")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear filters" }));
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a phone with no filter set", true, 0],
    ["a wide window", false, 3],
  ])("on %s there is no count and no clear button", (_, phone, count) => {
    phoneLayout(phone);
    render(
      <FilterGroup count={count} onClear={() => {}}>
        <span>controls</span>
      </FilterGroup>,
    );
    expect(screen.queryByTestId("filter-count")).toBeNull();
    expect(screen.queryByRole("button", { name: "Clear filters" })).toBeNull();
    expect(screen.getByText("controls")).toBeTruthy();
  });
});
