/**
 * The replica engine: pulls the server's changes since a cursor, queues the
 * user's local changes and pushes them one at a time, oldest first.
 */
import type { QueuedChange, ReplicaRow, ReplicaStore, SyncChange } from "./store";

export type SyncFetch = (path: string, init?: RequestInit) => Promise<Response>;

export interface SyncEngineOptions {
  store: ReplicaStore;
  fetch: SyncFetch;
  endpoint?: string;
  delay?: (ms: number) => Promise<void>;
  maxRetries?: number;
  initialBackoffMs?: number;
  maxBackoffMs?: number;
}

export type SyncListener = () => void;

export interface SyncEngine {
  pull(since?: number): Promise<{ cursor: number }>;
  push(): Promise<void>;
  mutate(table: string, partial: { id: string; [column: string]: unknown }): Promise<ReplicaRow>;
  enqueue(table: string, row: ReplicaRow): Promise<QueuedChange>;
  cursor(): Promise<number>;
  pending(): Promise<QueuedChange[]>;
  replica(table: string, id: string): Promise<ReplicaRow | null>;
  replicaAll(table: string): Promise<ReplicaRow[]>;
  subscribe(listener: SyncListener): () => void;
  start(): Promise<void>;
  clear(): Promise<void>;
}

/** A failed or malformed exchange with the sync endpoint. */
export class SyncHttpError extends Error {
  readonly status: number;
  /** The reply as JSON when it parses, its text when not, null when empty. */
  readonly body: unknown;

  constructor(status: number, body: unknown) {
    super(`sync failed: ${status}`);
    this.name = "SyncHttpError";
    this.status = status;
    this.body = body;
  }
}

/** Network failures, 429 and 5xx are worth sending again; everything else is final. */
export function isRetryable(error: unknown): boolean {
  if (error instanceof TypeError) return true;
  return error instanceof SyncHttpError && (error.status === 429 || error.status >= 500);
}

/** Whether an incoming row replaces the current one: a higher revision wins, `tie` decides equal ones. */
export function incomingWins(current: ReplicaRow | null | undefined, incoming: ReplicaRow, tie: boolean): boolean {
  if (!current) return true;
  if (incoming.revision > current.revision) return true;
  if (incoming.revision < current.revision) return false;
  return tie;
}

const timerDelay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function isRow(value: unknown): value is ReplicaRow {
  return typeof value === "object" && value !== null && !Array.isArray(value) && typeof (value as { id?: unknown }).id === "string";
}

function isChange(value: unknown): value is SyncChange {
  if (typeof value !== "object" || value === null) return false;
  const change = value as { table?: unknown; row?: unknown };
  return typeof change.table === "string" && isRow(change.row);
}

async function readReply(response: Response): Promise<unknown> {
  const text = await response.text();
  if (text === "") return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

interface PulledPage {
  changes: SyncChange[];
  cursor: number;
  more: boolean;
}

function asPage(body: unknown): PulledPage {
  const page = (typeof body === "object" && body !== null ? body : {}) as Record<string, unknown>;
  const { changes, cursor } = page;
  if (!Array.isArray(changes) || typeof cursor !== "number" || !Number.isFinite(cursor) || !changes.every(isChange)) {
    throw new SyncHttpError(200, body);
  }
  return { changes, cursor, more: page.more === true };
}

function asPushResult(body: unknown): SyncChange {
  const results = typeof body === "object" && body !== null ? (body as { results?: unknown }).results : undefined;
  const first: unknown = Array.isArray(results) ? results[0] : undefined;
  if (!isChange(first)) throw new SyncHttpError(200, body);
  return first;
}

type Step = "empty" | "sent";

export function createSyncEngine(options: SyncEngineOptions): SyncEngine {
  const store = options.store;
  const send = options.fetch;
  const endpoint = options.endpoint ?? "/api/sync";
  const delay = options.delay ?? timerDelay;
  const maxRetries = options.maxRetries ?? Infinity;
  const initialBackoffMs = options.initialBackoffMs ?? 500;
  const maxBackoffMs = options.maxBackoffMs ?? 30_000;
  const listeners = new Set<SyncListener>();

  // Bumped by every clear: an exchange that began before it must not write
  // its reply into the emptied replica.
  let generation = 0;

  // Pulls, push steps, mutations and enqueues run one after another; a
  // failure does not break the line.
  let tail: Promise<unknown> = Promise.resolve();
  const inLine = <T>(work: () => Promise<T>): Promise<T> => {
    const run = tail.then(work, work);
    tail = run.catch(() => {});
    return run;
  };

  const notify = () => {
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch {
        // One listener's failure does not keep the others from hearing.
      }
    }
  };

  async function fetchPage(cursor: number): Promise<PulledPage> {
    const response = await send(`${endpoint}?since=${String(cursor)}`, { method: "GET" });
    const body = await readReply(response);
    if (!response.ok) throw new SyncHttpError(response.status, body);
    return asPage(body);
  }

  async function sendChange(change: QueuedChange): Promise<SyncChange> {
    const response = await send(endpoint, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ changes: [{ table: change.table, row: change.row }] }),
    });
    const body = await readReply(response);
    if (!response.ok) throw new SyncHttpError(response.status, body);
    return asPushResult(body);
  }

  async function applyPulled(change: SyncChange): Promise<void> {
    const queue = await store.getQueue();
    const queued = queue.find((q) => q.table === change.table && q.row.id === change.row.id);
    const current = queued ? queued.row : await store.getRow(change.table, change.row.id);
    if (!incomingWins(current, change.row, true)) return;
    await store.putRow(change.table, change.row);
    if (queued) await store.dequeue([queued.id]);
  }

  const pull = (since?: number) =>
    inLine(async () => {
      const startedIn = generation;
      let cursor = since ?? (await store.getCursor());
      for (;;) {
        const page = await fetchPage(cursor);
        if (generation !== startedIn) return { cursor: await store.getCursor() };
        for (const change of page.changes) await applyPulled(change);
        await store.setCursor(page.cursor);
        notify();
        // A server that says "more" without moving its cursor would be asked
        // for the same page forever.
        const advanced = page.cursor > cursor;
        cursor = page.cursor;
        if (!page.more || !advanced) return { cursor };
      }
    });

  /** Sends the queue's first change and takes in the server's row. */
  async function pushHead(): Promise<Step> {
    const head = (await store.getQueue())[0];
    if (!head) return "empty";
    const sentIn = generation;
    const result = await sendChange(head);
    if (generation !== sentIn) return "sent";
    const current = await store.getRow(result.table, result.row.id);
    if (generation !== sentIn) return "sent";
    if (incomingWins(current, result.row, true)) await store.putRow(result.table, result.row);
    const first = (await store.getQueue())[0];
    if (first?.id === head.id) await store.dequeue([head.id]);
    notify();
    return "sent";
  }

  /**
   * Drains the queue with back-off. Each send is one step in the line; the
   * waits between tries are not, so pulls and local saves go on meanwhile.
   */
  async function push(): Promise<void> {
    let wait = initialBackoffMs;
    let failures = 0;
    for (;;) {
      let step: Step;
      try {
        step = await inLine(pushHead);
      } catch (error) {
        if (!isRetryable(error) || failures + 1 > maxRetries) throw error;
        failures += 1;
        await delay(wait);
        wait = Math.min(wait * 2, maxBackoffMs);
        continue;
      }
      if (step === "empty") return;
      wait = initialBackoffMs;
      failures = 0;
    }
  }

  /** Sends what it can without waiting; the first failure ends it quietly. */
  const bestEffortPush = () =>
    inLine(async () => {
      try {
        while ((await pushHead()) === "sent");
      } catch {
        // The queue stays as it is; a later push sends it.
      }
    });

  async function enqueueNow(table: string, row: ReplicaRow): Promise<QueuedChange> {
    const replaced = (await store.getQueue()).filter((q) => q.table === table && q.row.id === row.id);
    if (replaced.length > 0) await store.dequeue(replaced.map((q) => q.id));
    await store.putRow(table, row);
    const queued = await store.enqueue({ id: crypto.randomUUID(), table, row });
    notify();
    return queued;
  }

  return {
    pull,
    push,
    async mutate(table, partial) {
      const merged = await inLine(async () => {
        const stored = await store.getRow(table, partial.id);
        const revision = stored && typeof stored.revision === "number" ? stored.revision + 1 : 1;
        const row: ReplicaRow = { ...(stored ?? {}), ...partial, id: partial.id, revision };
        await enqueueNow(table, row);
        return row;
      });
      await bestEffortPush();
      return merged;
    },
    enqueue: (table, row) => inLine(() => enqueueNow(table, row)),
    cursor: () => store.getCursor(),
    pending: () => store.getQueue(),
    replica: (table, id) => store.getRow(table, id),
    replicaAll: (table) => store.getAllRows(table),
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    async start() {
      await pull();
      await push();
    },
    async clear() {
      generation += 1;
      await store.clear();
      notify();
    },
  };
}
