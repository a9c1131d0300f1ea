/** Day texts (YYYY-MM-DD): validity, calendar steps, weeks and the bounds of a day in a zone. */
import { parseLocalDateTime } from "./local";
import { pad2, pad4, utcMs, wallClock, type Instant } from "./wallClock";

const DAY_MS = 86_400_000;
const DAY_PATTERN = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Midnight UTC of a day text, or null when the text does not name a real date. */
function dayMs(day: string): number | null {
  const match = DAY_PATTERN.exec(day);
  if (!match) return null;
  const [year, month, date] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const ms = utcMs(year, month, date);
  const back = new Date(ms);
  if (back.getUTCFullYear() !== year || back.getUTCMonth() + 1 !== month || back.getUTCDate() !== date) return null;
  return ms;
}

function dayText(ms: number): string {
  const d = new Date(ms);
  return `${pad4(d.getUTCFullYear())}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

/** True when the text is exactly YYYY-MM-DD and names a real calendar date. */
export function isValidDay(text: string): boolean {
  return dayMs(text) !== null;
}

/** The day n calendar days later (n may be negative); no zone is involved. */
export function addDays(day: string, n: number): string {
  const ms = dayMs(day);
  if (ms === null) throw new RangeError(`not a day: ${day}`);
  return dayText(ms + n * DAY_MS);
}

/** The Monday on or before the day: weeks run Monday to Sunday. */
export function weekStartOf(day: string): string {
  const ms = dayMs(day);
  if (ms === null) throw new RangeError(`not a day: ${day}`);
  const weekday = new Date(ms).getUTCDay();
  return addDays(day, weekday === 0 ? -6 : -(weekday - 1));
}

/** The instant's wall-clock date in the zone. */
export function dayInZone(instant: Instant, zone: string): string {
  const { year, month, day } = wallClock(instant, zone);
  return `${pad4(year)}-${pad2(month)}-${pad2(day)}`;
}

/** 00:00 of the day in the zone, as instant text. */
export function dayStartIso(day: string, zone: string): string {
  return parseLocalDateTime(`${day}T00:00`, zone).toISOString();
}

/** 00:00 of the next calendar day in the zone: the day's exclusive end. */
export function dayEndIso(day: string, zone: string): string {
  if (!isValidDay(day)) throw new Error(`not a local date-time: ${day}T00:00`);
  return dayStartIso(addDays(day, 1), zone);
}
