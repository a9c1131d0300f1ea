import { describe, expect, it } from "vitest";
import { formatLocalDateTime, formatLocalMinute, minutesIntoDay, parseLocalDateTime, zoneOffsetMs } from "./local";

describe("zoneOffsetMs", () => {
  it.each([
    ["2024-07-01T12:00:00.000Z", "Europe/Berlin", 7_200_000],
    ["2024-01-15T12:00:00.000Z", "America/New_York", -18_000_000],
    ["2024-01-15T12:00:00.000Z", "Asia/Kolkata", 19_800_000],
    ["2024-01-15T12:00:00.000Z", "UTC", 0],
  ])("%s in %s is %i", (instant, zone, offset) => {
    expect(zoneOffsetMs(instant, zone)).toBe(offset);
  });

  it.each(["2024-07-01T12:00:00.999Z", "2024-07-01T12:00:00.001Z", "1969-07-20T20:17:40.500Z"])(
    "is a whole number of minutes for an instant with milliseconds (%s)",
    (instant) => {
      expect(zoneOffsetMs(instant, "Europe/Berlin") % 60_000).toBe(0);
    },
  );
});

describe("parseLocalDateTime", () => {
  it.each([
    // Ordinary readings.
    ["2024-03-10 09:15", "UTC", "2024-03-10T09:15:00.000Z"],
    ["2024-03-10T09:15:30", "UTC", "2024-03-10T09:15:30.000Z"],
    ["2024-07-01T12:00", "Europe/Berlin", "2024-07-01T10:00:00.000Z"],
    ["2024-01-15T12:00", "America/New_York", "2024-01-15T17:00:00.000Z"],
    // Repeated and skipped readings resolve by the two passes.
    ["2024-11-03T01:30", "America/New_York", "2024-11-03T05:30:00.000Z"],
    ["2024-03-10T02:30", "America/New_York", "2024-03-10T06:30:00.000Z"],
    ["2024-10-27T02:30", "Europe/Berlin", "2024-10-27T01:30:00.000Z"],
    ["2024-03-31T02:30", "Europe/Berlin", "2024-03-31T01:30:00.000Z"],
    ["2024-09-08T00:00", "America/Santiago", "2024-09-08T03:00:00.000Z"],
    ["2024-04-06T23:30", "America/Santiago", "2024-04-07T02:30:00.000Z"],
  ])("%s in %s is %s", (text, zone, iso) => {
    expect(parseLocalDateTime(text, zone).toISOString()).toBe(iso);
  });

  it.each(["2024-03-10T9:15", "2024-03-10T09:15Z", "", "2024-03-10T24:00", "2024-02-30T10:00", "2024-03-10T09:60", "2024-03-10  09:15"])(
    "refuses %j",
    (text) => {
      expect(() => parseLocalDateTime(text, "UTC")).toThrow(`not a local date-time: ${text}`);
    },
  );
});

describe("wall-clock texts", () => {
  it("formats the minute and the second in the zone", () => {
    expect(formatLocalMinute("2024-03-10T06:30:59.999Z", "America/New_York")).toBe("2024-03-10T01:30");
    expect(formatLocalDateTime("2024-03-10T07:00:05.000Z", "America/New_York")).toBe("2024-03-10T03:00:05");
    expect(formatLocalDateTime("2024-01-01T00:00:00.000Z", "UTC")).toBe("2024-01-01T00:00:00");
  });

  it("formatLocalMinute refuses an unreadable instant by name", () => {
    expect(() => formatLocalMinute("soon", "UTC")).toThrow("not an instant: soon");
  });

  it.each([
    ["2024-03-10T09:15:30.000Z", "UTC", 555.5],
    ["2024-03-10T09:15:30.900Z", "UTC", 555.5],
    ["2024-03-10T05:00:00.000Z", "America/New_York", 0],
    // On the short day the clock still reads 03:00 an hour after midnight.
    ["2024-03-10T07:00:00.000Z", "America/New_York", 180],
    ["2024-03-10T04:59:59.000Z", "America/New_York", 1439 + 59 / 60],
  ])("minutesIntoDay(%s, %s) is %d", (instant, zone, minutes) => {
    expect(minutesIntoDay(instant, zone)).toBeCloseTo(minutes, 10);
  });
});
