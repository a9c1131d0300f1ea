/**
 * The server's records as far as this client knows them. Screens that read
 * further fields narrow these types where they use them.
 */

/** A server record: a text id and its other fields. */
export interface ApiRecord {
  id: string;
  [field: string]: unknown;
}

export type TimezoneSource = "auto" | "chosen";
export type Credential = "session" | "grant";

export interface User {
  email: string;
  timezone: string;
  timezoneSource: TimezoneSource;
  [field: string]: unknown;
}

export interface Me {
  user: User;
  actor: ApiRecord;
  credential: Credential;
}

export type Entry = ApiRecord;
export type Signal = ApiRecord;
export type Actor = ApiRecord;
export type ActorToken = ApiRecord;
export type Client = ApiRecord;
export type Project = ApiRecord;
export type Task = ApiRecord;
export type ReportDefinition = ApiRecord;
export type PeriodLock = ApiRecord;

export interface ActivityItem {
  id: string;
  actorId: string;
  app: string;
  title: string;
  idle: boolean;
  ts: string;
  durationS: number;
}

export interface Page {
  nextCursor?: string | null;
}

export interface TimerReply {
  entry: Entry | null;
}

export interface CalendarState {
  available: boolean;
  connected: boolean;
  email: string | null;
}

export interface Settings {
  timezone?: string;
  weeklyTargetHours?: number;
  togglApiToken?: unknown;
  [field: string]: unknown;
}

export interface SystemTimezoneReply {
  applied: boolean;
  [field: string]: unknown;
}
