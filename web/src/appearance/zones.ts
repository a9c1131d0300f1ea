/** The computer's zone against the account's: whether they keep the same clock, and the notice text. */
import type { User } from "../api";

export const TIMEZONE_NOTICE_DISMISSED_KEY = "quorvelin.timezoneNotice.dismissed";

/** The zone the platform reports for this computer, or null. */
export function systemTimeZone(): string | null {
  try {
    const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof zone === "string" && zone !== "" ? zone : null;
  } catch {
    return null;
  }
}

const WEEK_MS = 604_800_000;
const FROM_MS = Date.UTC(1970, 0, 1);
const UNTIL_MS = Date.UTC(2040, 0, 1);
const fingerprints = new Map<string, string | null>();

/**
 * The zone's wall clock to the minute at every week from 1970 up to 2040,
 * joined with ";" (3,653 readings); null for an unknown zone. Cached per zone.
 */
export function zoneFingerprint(zone: string): string | null {
  if (fingerprints.has(zone)) return fingerprints.get(zone) ?? null;
  let result: string | null;
  try {
    const format = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    });
    const readings: string[] = [];
    for (let t = FROM_MS; t < UNTIL_MS; t += WEEK_MS) readings.push(format.format(t));
    result = readings.join(";");
  } catch {
    result = null;
  }
  fingerprints.set(zone, result);
  return result;
}

/** Equal ids, or zones that read the same clock (aliases such as Asia/Calcutta and Asia/Kolkata). */
export function sameZoneRules(a: string, b: string): boolean {
  if (a === b) return true;
  const fingerprint = zoneFingerprint(a);
  return fingerprint !== null && fingerprint === zoneFingerprint(b);
}

/** The stored form of a dismissed pair: computer zone, "|", account zone. */
export function timezoneNoticeKey(computerZone: string, accountZone: string): string {
  return `${computerZone}|${accountZone}`;
}

/** The notice's text, or null when there is nothing to say. */
export function timezoneNoticeText(
  user: Pick<User, "timezone" | "timezoneSource"> | null | undefined,
  computerZone: string | null,
  dismissedKey: string | null,
): string | null {
  if (!user || user.timezoneSource !== "chosen" || computerZone === null) return null;
  if (sameZoneRules(computerZone, user.timezone)) return null;
  if (dismissedKey === timezoneNoticeKey(computerZone, user.timezone)) return null;
  return `Your computer is on ${computerZone}; Quorvelin uses ${user.timezone} — switch?`;
}
