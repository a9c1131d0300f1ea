/** Entries, the timer, and the day's signals, activity and calendar. */
import { apiFetch } from "./client";
import { collectPages, DAY_PAGE_LIMIT } from "./paging";
import { apiRequest, jsonInit, queryString, type QueryValue } from "./request";
import type { ActivityItem, CalendarState, Entry, Page, Signal, TimerReply } from "./types";

const seg = encodeURIComponent;

export interface EntryQuery {
  from?: string;
  to?: string;
  overlaps?: string;
  actorKind?: string;
  projectId?: string;
  clientId?: string;
  tag?: string;
  billable?: QueryValue;
  limit?: number;
  cursor?: string;
}

export interface RangeQuery {
  from?: string;
  to?: string;
  limit?: number;
  cursor?: string;
}

export function listEntries(q: EntryQuery = {}): Promise<{ entries: Entry[] } & Page> {
  const query = queryString({
    from: q.from,
    to: q.to,
    overlaps: q.overlaps,
    actorKind: q.actorKind,
    projectId: q.projectId,
    clientId: q.clientId,
    tag: q.tag,
    billable: q.billable,
    limit: q.limit,
    cursor: q.cursor,
  });
  return apiRequest(`/api/entries${query}`);
}

export async function createEntry(fields: Record<string, unknown>): Promise<Entry> {
  return (await apiRequest<{ entry: Entry }>("/api/entries", jsonInit("POST", fields))).entry;
}

export async function updateEntry(id: string, changes: Record<string, unknown>): Promise<Entry> {
  return (await apiRequest<{ entry: Entry }>(`/api/entries/${seg(id)}`, jsonInit("PATCH", changes))).entry;
}

export function deleteEntry(id: string): Promise<Record<string, unknown>> {
  return apiRequest(`/api/entries/${seg(id)}`, { method: "DELETE" });
}

/** Every entry that overlaps the day, over as many pages as it takes. */
export function listDayEntries(day: string): Promise<Entry[]> {
  return collectPages(
    (cursor) => listEntries({ from: day, to: day, overlaps: "true", limit: DAY_PAGE_LIMIT, cursor }),
    (reply) => reply.entries,
  );
}

export function getTimer(): Promise<TimerReply> {
  return apiRequest("/api/timer");
}

export function startTimer(request: Record<string, unknown>): Promise<TimerReply> {
  return apiRequest("/api/timer/start", jsonInit("POST", request));
}

export function stopTimer(): Promise<Record<string, unknown>> {
  return apiRequest("/api/timer/stop", jsonInit("POST", {}));
}

export function continueTimer(): Promise<TimerReply> {
  return apiRequest("/api/timer/continue", jsonInit("POST", {}));
}

/** The timer's event stream, as the raw response; the caller checks the status. */
export function openTimerEvents(signal?: AbortSignal): Promise<Response> {
  return apiFetch("/api/timer/events", { method: "GET", headers: { accept: "text/event-stream" }, signal });
}

function rangeQuery(q: RangeQuery): string {
  return queryString({ from: q.from, to: q.to, limit: q.limit, cursor: q.cursor });
}

export function listSignals(q: RangeQuery = {}): Promise<{ signals: Signal[] } & Page> {
  return apiRequest(`/api/signals${rangeQuery(q)}`);
}

export function listDaySignals(day: string): Promise<Signal[]> {
  return collectPages(
    (cursor) => listSignals({ from: day, to: day, limit: DAY_PAGE_LIMIT, cursor }),
    (reply) => reply.signals,
  );
}

export function listActivity(q: RangeQuery = {}): Promise<{ activity: ActivityItem[] } & Page> {
  return apiRequest(`/api/activity${rangeQuery(q)}`);
}

export function listDayActivity(day: string): Promise<ActivityItem[]> {
  return collectPages(
    (cursor) => listActivity({ from: day, to: day, limit: DAY_PAGE_LIMIT, cursor }),
    (reply) => reply.activity,
  );
}

export function getCalendar(): Promise<CalendarState> {
  return apiRequest("/api/calendar");
}

export async function connectCalendar(returnTo: string): Promise<string> {
  return (await apiRequest<{ url: string }>("/api/calendar/connect", jsonInit("POST", { returnTo }))).url;
}

export function disconnectCalendar(): Promise<{ revoked: boolean }> {
  return apiRequest("/api/calendar", { method: "DELETE" });
}

export function syncCalendar(day: string): Promise<Record<string, unknown>> {
  return apiRequest("/api/calendar/sync", jsonInit("POST", { day }));
}
