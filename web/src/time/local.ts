/** Wall-clock texts in a zone, and the instants they name. */
import { pad2, pad4, toDate, utcMs, wallClock, type Instant } from "./wallClock";

const LOCAL_PATTERN = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?$/;

/**
 * Milliseconds to add to UTC to get the zone's wall clock at the instant.
 * The wall clock is read to the whole second, so the instant is taken to its
 * whole second too: milliseconds never leak into the offset.
 */
export function zoneOffsetMs(instant: Instant, zone: string): number {
  const ms = toDate(instant).getTime();
  const w = wallClock(ms, zone);
  return utcMs(w.year, w.month, w.day, w.hour, w.minute, w.second) - Math.floor(ms / 1000) * 1000;
}

/**
 * The instant at which the zone's wall clock shows the reading
 * (YYYY-MM-DDTHH:MM[:SS], or a space for the T). Two passes: a reading that a
 * daylight-saving change repeats or skips resolves to what they give.
 */
export function parseLocalDateTime(text: string, zone: string): Date {
  const fail = () => new Error(`not a local date-time: ${text}`);
  const match = LOCAL_PATTERN.exec(text);
  if (!match) throw fail();
  const [year, month, day, hour, minute] = [1, 2, 3, 4, 5].map((i) => Number(match[i]));
  const second = match[6] === undefined ? 0 : Number(match[6]);
  if (hour! > 23 || minute! > 59 || second > 59) throw fail();
  const w = utcMs(year!, month!, day!, hour!, minute!, second);
  const back = new Date(w);
  if (back.getUTCFullYear() !== year || back.getUTCMonth() + 1 !== month || back.getUTCDate() !== day) throw fail();
  const guess = w - zoneOffsetMs(w, zone);
  return new Date(w - zoneOffsetMs(guess, zone));
}

function readable(text: string): Date {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) throw new Error(`not an instant: ${text}`);
  return date;
}

/** YYYY-MM-DDTHH:MM of the instant in the zone. */
export function formatLocalMinute(text: string, zone: string): string {
  const w = wallClock(readable(text), zone);
  return `${pad4(w.year)}-${pad2(w.month)}-${pad2(w.day)}T${pad2(w.hour)}:${pad2(w.minute)}`;
}

/** YYYY-MM-DDTHH:MM:SS of the instant in the zone. */
export function formatLocalDateTime(instant: Instant, zone: string): string {
  const w = wallClock(instant, zone);
  return `${pad4(w.year)}-${pad2(w.month)}-${pad2(w.day)}T${pad2(w.hour)}:${pad2(w.minute)}:${pad2(w.second)}`;
}

/** Wall-clock minutes since the zone's midnight, seconds as a fraction: 0 up to 1440. */
export function minutesIntoDay(instant: Instant, zone: string): number {
  const w = wallClock(instant, zone);
  return w.hour * 60 + w.minute + w.second / 60;
}
