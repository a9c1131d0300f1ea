import { describe, expect, it } from "vitest";
import { formatHoursMinutes, formatHoursMinutesSeconds } from "./duration";

describe("formatHoursMinutes", () => {
  it.each([
    [0, "0:00"],
    [29_999, "0:00"],
    [30_000, "0:01"],
    [90_000, "0:02"],
    [-60_000, "0:00"],
    [3_570_000, "1:00"],
    [25 * 3_600_000, "25:00"],
    [1000 * 3_600_000 + 61_000, "1000:01"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("%d ms is %s", (ms, text) => {
    expect(formatHoursMinutes(ms)).toBe(text);
  });
});

describe("formatHoursMinutesSeconds", () => {
  it.each([
    [3_599_999, "0:59:59"],
    [3_600_000, "1:00:00"],
    [-1, "0:00:00"],
    [999, "0:00:00"],
    [36 * 3_600_000 + 5_000, "36:00:05"],
    [Number.NaN, "0:00:00"],
    [Number.NEGATIVE_INFINITY, "0:00:00"],
  ])("%d ms is %s", (ms, text) => {
    expect(formatHoursMinutesSeconds(ms)).toBe(text);
  });
});
