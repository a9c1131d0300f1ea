/** The two duration texts every screen shares. Never negative; hours unpadded. */

/** The count of whole units; a negative or non-finite duration counts as 0. */
function count(ms: number, unit: number, round: (x: number) => number): number {
  if (!Number.isFinite(ms)) return 0;
  return Math.max(0, round(ms / unit));
}

/** H:MM to the nearest minute, halves upward. */
export function formatHoursMinutes(ms: number): string {
  const minutes = count(ms, 60_000, (x) => Math.floor(x + 0.5));
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, "0")}`;
}

/** H:MM:SS, seconds rounded down. */
export function formatHoursMinutesSeconds(ms: number): string {
  const seconds = count(ms, 1000, Math.floor);
  const minutes = Math.floor(seconds / 60);
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}
