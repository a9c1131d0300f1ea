import { describe, expect, it } from "vitest";
import { sameZoneRules, timezoneNoticeKey, timezoneNoticeText, zoneFingerprint } from "./zones";

describe("zones", () => {
  it.each([
    ["Asia/Calcutta", "Asia/Kolkata", true],
    ["Europe/Berlin", "Europe/Berlin", true],
    ["Europe/Berlin", "Europe/Paris", false],
    ["Asia/Kolkata", "Europe/Berlin", false],
    ["Nowhere/Land", "Other/Nowhere", false],
    ["Nowhere/Land", "Nowhere/Land", true],
  ])("sameZoneRules(%s, %s) is %s", (a, b, same) => {
    expect(sameZoneRules(a, b)).toBe(same);
  });

  it("reads 3,653 weekly readings to the minute, and none for an unknown zone", () => {
    const readings = zoneFingerprint("UTC")?.split(";") ?? [];
    expect(readings).toHaveLength(3653);
    expect(readings[0]).toBe("01/01/1970, 00:00");
    expect(readings[1]).toBe("01/08/1970, 00:00");
    expect(zoneFingerprint("Nowhere/Land")).toBeNull();
  });
});

describe("timezoneNoticeText", () => {
  const chosen = (timezone: string) => ({ timezone, timezoneSource: "chosen" as const });
  const text = "Your computer is on Europe/Berlin; Quorvelin uses Asia/Calcutta — switch?";

  it.each<[string, Parameters<typeof timezoneNoticeText>, string | null]>([
    ["no user", [null, "Europe/Berlin", null], null],
    ["an account that follows the system", [{ timezone: "Asia/Calcutta", timezoneSource: "auto" }, "Europe/Berlin", null], null],
    ["an unknown computer zone", [chosen("Asia/Calcutta"), null, null], null],
    ["an alias of the account zone", [chosen("Asia/Calcutta"), "Asia/Kolkata", null], null],
    ["another zone", [chosen("Asia/Calcutta"), "Europe/Berlin", null], text],
    ["that pair kept", [chosen("Asia/Calcutta"), "Europe/Berlin", timezoneNoticeKey("Europe/Berlin", "Asia/Calcutta")], null],
    ["another pair kept", [chosen("Asia/Calcutta"), "Europe/Berlin", "Europe/Paris|Asia/Calcutta"], text],
  ])("%s", (_, args, expected) => {
    expect(timezoneNoticeText(...args)).toBe(expected);
  });

  it("keys a pair as computer zone | account zone", () => {
    expect(timezoneNoticeKey("Europe/Berlin", "Asia/Calcutta")).toBe("Europe/Berlin|Asia/Calcutta");
  });
});
