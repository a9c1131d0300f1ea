import { describe, expect, it } from "vitest";
import { addDays, dayEndIso, dayInZone, dayStartIso, isValidDay, weekStartOf } from "./days";

describe("isValidDay", () => {
  it.each([
    ["2024-02-29", true],
    ["2023-02-29", false],
    ["2024-02-30", false],
    ["2024-13-01", false],
    ["2024-2-9", false],
    [" 2024-02-29", false],
    ["2024-02-29 ", false],
    ["0099-01-31", true],
  ])("%s → %s", (text, valid) => {
    expect(isValidDay(text)).toBe(valid);
  });
});

describe("addDays and weekStartOf", () => {
  it.each([
    ["2024-02-28", 1, "2024-02-29"],
    ["2024-03-01", -1, "2024-02-29"],
    ["2024-12-31", 1, "2025-01-01"],
    ["2024-03-09", 2, "2024-03-11"],
    ["0099-12-31", 1, "0100-01-01"],
  ])("addDays(%s, %i) is %s", (day, n, expected) => {
    expect(addDays(day, n)).toBe(expected);
  });

  it.each([
    ["2024-03-10", "2024-03-04"],
    ["2024-03-11", "2024-03-11"],
    ["2024-03-16", "2024-03-11"],
    ["2024-01-01", "2024-01-01"],
    ["2023-12-31", "2023-12-25"],
  ])("the week of %s starts on %s", (day, monday) => {
    expect(weekStartOf(day)).toBe(monday);
  });
});

describe("days in a zone", () => {
  it.each([
    ["2024-03-10T04:59:59.000Z", "America/New_York", "2024-03-09"],
    ["2024-03-10T05:00:00.000Z", "America/New_York", "2024-03-10"],
    ["2024-03-10T23:30:00.000Z", "Europe/Berlin", "2024-03-11"],
    ["2024-03-10T23:30:00+00:00", "UTC", "2024-03-10"],
  ])("dayInZone(%s, %s) is %s", (instant, zone, day) => {
    expect(dayInZone(instant, zone)).toBe(day);
  });

  it("dayInZone fails on an unreadable instant", () => {
    expect(() => dayInZone("yesterday", "UTC")).toThrow(RangeError);
  });

  // [zone, day, start, end, hours long]
  it.each([
    ["America/New_York", "2024-03-10", "2024-03-10T05:00:00.000Z", "2024-03-11T04:00:00.000Z", 23],
    ["America/New_York", "2024-11-03", "2024-11-03T04:00:00.000Z", "2024-11-04T05:00:00.000Z", 25],
    ["Europe/Berlin", "2024-03-31", "2024-03-30T23:00:00.000Z", "2024-03-31T22:00:00.000Z", 23],
    ["Europe/Berlin", "2024-10-27", "2024-10-26T22:00:00.000Z", "2024-10-27T23:00:00.000Z", 25],
    // Santiago skips midnight itself: the day starts at what reads 23:00 of the day before.
    ["America/Santiago", "2024-09-08", "2024-09-08T03:00:00.000Z", "2024-09-09T03:00:00.000Z", 24],
    ["America/Santiago", "2024-09-07", "2024-09-07T04:00:00.000Z", "2024-09-08T03:00:00.000Z", 23],
    ["UTC", "2024-02-29", "2024-02-29T00:00:00.000Z", "2024-03-01T00:00:00.000Z", 24],
  ])("%s %s runs from %s to %s", (zone, day, start, end, hours) => {
    expect(dayStartIso(day, zone)).toBe(start);
    expect(dayEndIso(day, zone)).toBe(end);
    expect((Date.parse(end) - Date.parse(start)) / 3_600_000).toBe(hours);
  });

  it("consecutive days tile without gap or overlap across a month of changes", () => {
    for (const zone of ["America/New_York", "Europe/Berlin", "America/Santiago"]) {
      let day = "2024-03-01";
      for (let i = 0; i < 250; i++) {
        const next = addDays(day, 1);
        expect(dayEndIso(day, zone)).toBe(dayStartIso(next, zone));
        day = next;
      }
    }
  });

  it("refuses a day text that is not a day", () => {
    expect(() => dayStartIso("2024-02-30", "UTC")).toThrow("not a local date-time: 2024-02-30T00:00");
    expect(() => dayEndIso("2024-2-3", "UTC")).toThrow("not a local date-time: 2024-2-3T00:00");
  });
});
