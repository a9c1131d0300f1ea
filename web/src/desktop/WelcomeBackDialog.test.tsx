import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { effectiveAwayEnd, WelcomeBackDialog } from "./WelcomeBackDialog";
import { fakeBridge } from "./testing";

afterEach(() => {
  vi.useRealTimers();
});

describe("WelcomeBackDialog", () => {
  it.each([
    ["2024-05-01T10:00:00.000Z", "2024-05-01T09:50:00.000Z", "2024-05-01T10:00:00.000Z"],
    ["2024-05-01T10:00:00.000Z", "2024-05-01T10:05:00.000Z", "2024-05-01T10:05:00.000Z"],
  ])("the away end of now %s and a prompt ending %s is %s", (now, end, effective) => {
    expect(effectiveAwayEnd(now, end)).toBe(effective);
  });

  it("moves its shown end and length on every thirty seconds while open", () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    vi.setSystemTime(new Date("2024-05-01T10:00:10.000Z"));
    const prompt = { entryId: "e1", awayStart: "2024-05-01T09:00:00.000Z", awayEnd: "2024-05-01T09:30:00.000Z" };
    render(<WelcomeBackDialog bridge={fakeBridge().bridge} prompt={prompt} onResolved={() => {}} />);
    const shown = () => document.querySelector("[data-idle-span]")?.lastElementChild?.textContent;
    expect(shown()).toBe("1:00");
    act(() => vi.advanceTimersByTime(30_000));
    expect(shown()).toBe("1:01");
    expect(screen.getByRole("dialog", { name: "Welcome back" })).toBeTruthy();
  });
});
