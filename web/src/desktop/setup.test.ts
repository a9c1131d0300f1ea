import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { desktopState } from "./testing";
import { buildSetupSteps, localClock, localInputToIso, toLocalInputValue } from "./setup";

const zone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "Europe/Berlin";
});
afterAll(() => {
  process.env.TZ = zone;
});

describe("buildSetupSteps", () => {
  it.each([
    ["signed out", desktopState({ signedIn: false, permissions: { accessibility: "not_requested" } }), [["Sign in", "Not signed in", "outline", true], ["Accessibility", "Not granted", "outline", false]]],
    ["signed in, denied", desktopState({ permissions: { accessibility: "denied" } }), [["Sign in", "Signed in", "default", false], ["Accessibility", "Denied", "danger", true]]],
    ["signed in, requested", desktopState({ permissions: { accessibility: "requested" } }), [["Sign in", "Signed in", "default", false], ["Accessibility", "Waiting", "default", true]]],
    ["signed in, granted", desktopState(), [["Sign in", "Signed in", "default", false]]],
    ["capture not supported", desktopState({ captureSupported: false, permissions: { accessibility: "denied" } }), [["Sign in", "Signed in", "default", false]]],
  ])("%s", (_, state, rows) => {
    expect(buildSetupSteps(state).map((s) => [s.label, s.state, s.variant, s.current])).toEqual(rows);
  });
});

describe("local date-time texts", () => {
  it.each([
    ["2024-05-01T07:05:30.000Z", "2024-05-01T09:05", "09:05"],
    ["2024-01-31T23:59:00.000Z", "2024-02-01T00:59", "00:59"],
  ])("%s is %s locally", (instant, local, clock) => {
    expect(toLocalInputValue(instant)).toBe(local);
    expect(localClock(instant)).toBe(clock);
  });

  it("reads a local value back as UTC text with milliseconds", () => {
    expect(localInputToIso("2024-05-01T09:05")).toBe("2024-05-01T07:05:00.000Z");
  });

  it.each(["", "2024-02-30T10:00", "2024-05-01T25:00", "yesterday"])("refuses %j", (value) => {
    expect(() => localInputToIso(value)).toThrow();
  });
});
