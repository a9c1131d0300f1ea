/** Wall-clock readings of an instant in a named IANA zone, from the platform's Intl data. */

export interface WallClock {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

export type Instant = Date | string | number;

const readers = new Map<string, Intl.DateTimeFormat>();

/** The zone's reader, built once per zone and kept for the life of the page. */
function readerFor(zone: string): Intl.DateTimeFormat {
  let reader = readers.get(zone);
  if (!reader) {
    reader = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    readers.set(zone, reader);
  }
  return reader;
}

export function toDate(instant: Instant): Date {
  return instant instanceof Date ? instant : new Date(instant);
}

/** The zone's wall clock at the instant; an unreadable instant throws the platform's RangeError. */
export function wallClock(instant: Instant, zone: string): WallClock {
  const fields: WallClock = { year: 0, month: 0, day: 0, hour: 0, minute: 0, second: 0 };
  for (const part of readerFor(zone).formatToParts(toDate(instant))) {
    if (part.type in fields) fields[part.type as keyof WallClock] = Number(part.value);
  }
  // Some engines read midnight as 24 even on a 23-hour cycle.
  if (fields.hour === 24) fields.hour = 0;
  return fields;
}

/** Milliseconds of the UTC date-time with these fields (years below 100 included). */
export function utcMs(year: number, month: number, day: number, hour = 0, minute = 0, second = 0): number {
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, 0);
  return date.getTime();
}

export const pad2 = (n: number): string => String(n).padStart(2, "0");
export const pad4 = (n: number): string => String(n).padStart(4, "0");
