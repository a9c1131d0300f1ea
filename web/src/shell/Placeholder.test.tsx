import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Placeholder } from "./Placeholder";

describe("Placeholder", () => {
  it("shows the product name as the page heading", () => {
    render(<Placeholder />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Quorvelin");
  });

  it("says that the web application is being built", () => {
    render(<Placeholder />);
    expect(screen.getByText("The web application is being built.")).toBeTruthy();
  });
});
