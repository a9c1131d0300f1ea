/**
 * The account's work data: projects, tasks, time entries, the running timer
 * and the sync log. Entries are also rows of the sync table "entries", so a
 * timer started here reaches the page's replica.
 */
import { randomUUID } from "node:crypto";
import type { ServerResponse } from "node:http";
import type { ServerState } from "../state.js";

export interface Project {
  id: string;
  name: string;
  archived: boolean;
}

export interface Task {
  id: string;
  projectId: string;
  name: string;
}

/** A replicated row: text id, integer revision, and its table's columns. */
export interface SyncRow {
  id: string;
  revision: number;
  [column: string]: unknown;
}

export interface Entry extends SyncRow {
  startedAt: string;
  stoppedAt: string | null;
  projectId: string | null;
  taskId: string | null;
}

export interface WorkData {
  projects: Project[];
  tasks: Task[];
  /** Rows by table, then id. */
  tables: Map<string, Map<string, SyncRow>>;
  /** Every change in order; a change's position + 1 is the cursor after it. */
  log: { table: string; id: string }[];
  /** The running entry's id, or null. */
  runningId: string | null;
}

export function createWorkData(): WorkData {
  return { projects: [], tasks: [], tables: new Map(), log: [], runningId: null };
}

export function table(work: WorkData, name: string): Map<string, SyncRow> {
  let rows = work.tables.get(name);
  if (!rows) {
    rows = new Map();
    work.tables.set(name, rows);
  }
  return rows;
}

/** Stores a row as given and logs the change. */
export function recordRow(work: WorkData, tableName: string, row: SyncRow): SyncRow {
  table(work, tableName).set(row.id, row);
  work.log.push({ table: tableName, id: row.id });
  return row;
}

/** Saves an entry with the next revision. */
export function saveEntry(
  work: WorkData,
  entry: { id: string; startedAt: string; stoppedAt: string | null; projectId: string | null; taskId: string | null; [column: string]: unknown },
): Entry {
  const previous = table(work, "entries").get(entry.id);
  const saved = { ...entry, revision: (previous?.revision ?? 0) + 1 } as Entry;
  recordRow(work, "entries", saved);
  return saved;
}

export function runningEntry(work: WorkData): Entry | null {
  if (work.runningId === null) return null;
  return (table(work, "entries").get(work.runningId) as Entry | undefined) ?? null;
}

export function newId(): string {
  return randomUUID();
}

/** Open timer event streams, by server state (a reset keeps them listening). */
const streams = new WeakMap<ServerState, Set<ServerResponse>>();

export function timerStreams(state: ServerState): Set<ServerResponse> {
  let set = streams.get(state);
  if (!set) {
    set = new Set();
    streams.set(state, set);
  }
  return set;
}

export function timerEventText(entry: Entry | null): string {
  return `event: timer\ndata: ${JSON.stringify({ entry })}\n\n`;
}

/** Tells every open stream the timer's current state. */
export function broadcastTimer(state: ServerState): void {
  const text = timerEventText(runningEntry(state.work));
  for (const res of timerStreams(state)) res.write(text);
}
