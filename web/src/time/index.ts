export { addDays, dayEndIso, dayInZone, dayStartIso, isValidDay, weekStartOf } from "./days";
export { formatHoursMinutes, formatHoursMinutesSeconds } from "./duration";
export { formatLocalDateTime, formatLocalMinute, minutesIntoDay, parseLocalDateTime, zoneOffsetMs } from "./local";
export type { Instant, WallClock } from "./wallClock";
