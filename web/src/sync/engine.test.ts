import "fake-indexeddb/auto";
import { describe, expect, it, vi } from "vitest";
import { createSyncEngine, incomingWins, isRetryable, SyncHttpError, type SyncEngineOptions } from "./engine";
import { indexedDbStore, memoryStore, type ReplicaRow, type ReplicaStore } from "./store";

interface Seen {
  method: string;
  path: string;
  body: unknown;
  contentType: string | null;
}

type Answer = { status?: number; body?: unknown } | Promise<{ status?: number; body?: unknown }>;

/** A scripted sync endpoint: `answer` gives each request's reply; raw strings are sent as they are. */
function endpoint(answer: (request: Seen, index: number) => Answer) {
  const seen: Seen[] = [];
  const fetch = vi.fn(async (path: string, init: RequestInit = {}) => {
    const request: Seen = {
      method: init.method ?? "GET",
      path,
      body: typeof init.body === "string" ? JSON.parse(init.body) : null,
      contentType: new Headers(init.headers).get("content-type"),
    };
    seen.push(request);
    const reply = await answer(request, seen.length - 1);
    const body = reply.body === undefined ? "" : typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body);
    return new Response(body, { status: reply.status ?? 200 });
  });
  return { seen, fetch };
}

/** Echoes every pushed change as the server's version, with a server revision. */
const echoPush = (request: Seen) => {
  const change = (request.body as { changes: [{ table: string; row: ReplicaRow }] }).changes[0];
  return { body: { results: [{ table: change.table, row: { ...change.row, serverSeen: true } }] } };
};

const emptyPage = (cursor = 0) => ({ body: { changes: [], cursor } });

const row = (id: string, revision: number, extra: Record<string, unknown> = {}): ReplicaRow => ({ id, revision, ...extra });

function engineWith(answer: (request: Seen, index: number) => Answer, options: Partial<SyncEngineOptions> = {}) {
  const server = endpoint(answer);
  const store: ReplicaStore = options.store ?? memoryStore();
  const delays: number[] = [];
  const engine = createSyncEngine({
    store,
    fetch: server.fetch,
    delay: async (ms) => {
      delays.push(ms);
    },
    ...options,
  });
  return { engine, store, seen: server.seen, delays };
}

/** A promise with its resolve function, for holding a request or a wait. */
function gate<T = void>() {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (open = resolve));
  return { promise, open };
}

describe("incomingWins and isRetryable", () => {
  it.each([
    [null, 1, false, true],
    [3, 4, false, true],
    [3, 2, true, false],
    [3, 3, true, true],
    [3, 3, false, false],
  ])("current revision %s, incoming %s, tie %s: %s", (current, incoming, tie, wins) => {
    expect(incomingWins(current === null ? null : row("a", current), row("a", incoming), tie)).toBe(wins);
  });

  it.each([
    [new TypeError("Failed to fetch"), true],
    [new SyncHttpError(429, null), true],
    [new SyncHttpError(500, null), true],
    [new SyncHttpError(503, null), true],
    [new SyncHttpError(400, null), false],
    [new SyncHttpError(401, null), false],
    [new SyncHttpError(200, null), false],
    [new Error("QuotaExceededError"), false],
  ])("%s is retryable: %s", (error, retryable) => {
    expect(isRetryable(error)).toBe(retryable);
  });
});

describe("pull", () => {
  it("pages through the changes from the stored cursor while the server says more", async () => {
    const pages = [
      { changes: [{ table: "entries", row: row("a", 1) }], cursor: 4, more: true },
      { changes: [{ table: "entries", row: row("a", 2) }, { table: "tasks", row: row("t", 1) }], cursor: 9 },
    ];
    const { engine, store, seen } = engineWith((_, i) => ({ body: pages[i] }));
    await store.setCursor(2);
    const listener = vi.fn();
    engine.subscribe(listener);
    expect(await engine.pull()).toEqual({ cursor: 9 });
    expect(seen.map((r) => `${r.method} ${r.path}`)).toEqual(["GET /api/sync?since=2", "GET /api/sync?since=4"]);
    expect(await engine.replica("entries", "a")).toEqual(row("a", 2));
    expect(await engine.replicaAll("tasks")).toEqual([row("t", 1)]);
    expect(await engine.cursor()).toBe(9);
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it("stores cursor 7 from an empty last page and notifies once", async () => {
    const { engine } = engineWith(() => ({ body: { changes: [], cursor: 7, more: false } }));
    const listener = vi.fn();
    engine.subscribe(listener);
    await engine.pull(0);
    expect(await engine.cursor()).toBe(7);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no cursor", { changes: [] }],
    ["a text cursor", { changes: [], cursor: "7" }],
    ["no changes list", { cursor: 7 }],
    ["a change without a row id", { changes: [{ table: "entries", row: { revision: 1 } }], cursor: 7 }],
    ["a body that is not JSON", "<html>"],
  ])("a reply with %s fails with a SyncHttpError of status 200 and applies nothing", async (_, body) => {
    const { engine } = engineWith(() => ({ body }));
    const failure = await engine.pull().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SyncHttpError);
    expect(failure).toMatchObject({ name: "SyncHttpError", message: "sync failed: 200", status: 200, body });
    expect(await engine.cursor()).toBe(0);
  });

  it("keeps the cursor of the last fully applied page when a later page fails", async () => {
    const { engine } = engineWith((_, i) =>
      i === 0 ? { body: { changes: [], cursor: 3, more: true } } : { status: 502, body: "bad gateway" },
    );
    await expect(engine.pull()).rejects.toMatchObject({ status: 502, body: "bad gateway" });
    expect(await engine.cursor()).toBe(3);
  });

  it("stops when the server says more without moving its cursor", async () => {
    const { engine, seen } = engineWith(() => ({ body: { changes: [], cursor: 5, more: true } }));
    await expect(engine.pull(0)).resolves.toEqual({ cursor: 5 });
    expect(seen).toHaveLength(2);
  });

  it("a pulled row at the queued change's revision wins and drops the local change; a lower one is ignored", async () => {
    const { engine, store } = engineWith((request) =>
      request.method === "POST"
        ? { status: 503 }
        : {
            body: {
              changes: [
                { table: "entries", row: row("same", 2, { note: "server" }) },
                { table: "entries", row: row("older", 1, { note: "server" }) },
              ],
              cursor: 1,
            },
          },
    );
    await store.putRow("entries", row("same", 1));
    await store.putRow("entries", row("older", 1));
    await engine.mutate("entries", { id: "same", note: "local" });
    await engine.mutate("entries", { id: "older", note: "local" });
    await engine.pull();
    expect(await engine.replica("entries", "same")).toEqual(row("same", 2, { note: "server" }));
    expect(await engine.replica("entries", "older")).toEqual(row("older", 2, { note: "local" }));
    expect((await engine.pending()).map((q) => q.row.id)).toEqual(["older"]);
  });
});

describe("push", () => {
  it("sends one change per request, oldest first, with only its table and row, and takes in the server's row", async () => {
    const { engine, seen } = engineWith(echoPush);
    await engine.enqueue("entries", row("a", 1));
    await engine.enqueue("tasks", row("t", 1));
    await engine.push();
    expect(seen.map((r) => [r.method, r.path, r.contentType, r.body])).toEqual([
      ["POST", "/api/sync", "application/json", { changes: [{ table: "entries", row: row("a", 1) }] }],
      ["POST", "/api/sync", "application/json", { changes: [{ table: "tasks", row: row("t", 1) }] }],
    ]);
    expect(await engine.pending()).toEqual([]);
    expect(await engine.replica("entries", "a")).toEqual(row("a", 1, { serverSeen: true }));
  });

  it("sends a change answered 503 again, waiting 500 ms and doubling up to 30 s", async () => {
    const { engine, delays, seen } = engineWith((request, i) => (i < 9 ? { status: 503 } : echoPush(request)));
    await engine.enqueue("entries", row("a", 1));
    await engine.push();
    expect(delays).toEqual([500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    expect(seen).toHaveLength(10);
    expect(await engine.pending()).toEqual([]);
  });

  it("gives up after maxRetries and leaves the change first", async () => {
    const { engine, delays } = engineWith(() => ({ status: 500 }), { maxRetries: 2 });
    await engine.enqueue("entries", row("a", 1));
    await expect(engine.push()).rejects.toMatchObject({ status: 500 });
    expect(delays).toEqual([500, 1000]);
    expect(await engine.pending()).toHaveLength(1);
  });

  it.each([
    ["400", { status: 400, body: { error: "invalid_request" } }, 400],
    ["200 with an empty body", { status: 200 }, 200],
    ["200 without results", { status: 200, body: { results: [] } }, 200],
  ])("a push answered %s stops and leaves the change first in the queue", async (_, reply, status) => {
    const { engine, delays } = engineWith(() => reply);
    await engine.enqueue("entries", row("a", 1));
    await engine.enqueue("entries", row("b", 1));
    await expect(engine.push()).rejects.toMatchObject({ status });
    expect(delays).toEqual([]);
    expect((await engine.pending()).map((q) => q.row.id)).toEqual(["a", "b"]);
  });
});

describe("mutate and enqueue", () => {
  it("two offline edits leave one queued change with the second edit, two revisions above the pulled one", async () => {
    const { engine } = engineWith((request) =>
      request.method === "GET" ? { body: { changes: [{ table: "entries", row: row("e", 5, { note: "pulled", minutes: 30 }) }], cursor: 1 } } : Promise.reject(new TypeError("Failed to fetch")),
    );
    await engine.pull();
    await engine.mutate("entries", { id: "e", note: "first" });
    const merged = await engine.mutate("entries", { id: "e", note: "second", revision: 99 });
    expect(merged).toEqual(row("e", 7, { note: "second", minutes: 30 }));
    const pending = await engine.pending();
    expect(pending).toHaveLength(1);
    expect(pending[0]).toMatchObject({ table: "entries", row: merged, order: 2 });
  });

  it("a replacing change goes to the end of the line", async () => {
    const { engine } = engineWith(() => ({ status: 503 }));
    await engine.enqueue("entries", row("a", 1));
    await engine.enqueue("entries", row("b", 1));
    await engine.enqueue("entries", row("a", 2));
    expect((await engine.pending()).map((q) => [q.row.id, q.order])).toEqual([
      ["b", 2],
      ["a", 3],
    ]);
  });

  it("pushes right away when the server answers, and notifies listeners", async () => {
    const { engine } = engineWith(echoPush);
    const listener = vi.fn();
    engine.subscribe(listener);
    await engine.mutate("tasks", { id: "t", name: "Write" });
    expect(await engine.pending()).toEqual([]);
    expect(await engine.replica("tasks", "t")).toEqual(row("t", 1, { name: "Write", serverSeen: true }));
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it("a change refused for good blocks the ones behind it, and mutate still gives its row", async () => {
    const { engine, seen } = engineWith(() => ({ status: 422 }));
    await engine.enqueue("entries", row("bad", 1));
    const merged = await engine.mutate("entries", { id: "good" });
    expect(merged).toEqual(row("good", 1));
    expect(seen.map((r) => (r.body as { changes: [{ row: ReplicaRow }] }).changes[0].row.id)).toEqual(["bad"]);
    expect((await engine.pending()).map((q) => q.row.id)).toEqual(["bad", "good"]);
  });
});

describe("start and clear", () => {
  it("start pulls, then pushes; a failing pull ends it without pushing", async () => {
    let pullFails = true;
    const { engine, seen } = engineWith((request) =>
      request.method === "GET" ? (pullFails ? { status: 500 } : emptyPage(1)) : echoPush(request),
    );
    await engine.enqueue("entries", row("a", 1));
    await expect(engine.start()).rejects.toBeInstanceOf(SyncHttpError);
    expect(seen.map((r) => r.method)).toEqual(["GET"]);
    pullFails = false;
    await engine.start();
    expect(seen.map((r) => r.method)).toEqual(["GET", "GET", "POST"]);
  });

  it("after clear the next start pulls from cursor 0", async () => {
    const { engine, seen } = engineWith(() => emptyPage(12));
    await engine.start();
    const listener = vi.fn();
    engine.subscribe(listener);
    await engine.clear();
    expect(listener).toHaveBeenCalledTimes(1);
    await engine.start();
    expect(seen.map((r) => r.path)).toEqual(["/api/sync?since=0", "/api/sync?since=0"]);
  });

  it("a push in flight while the replica is cleared does not write its row back", async () => {
    const held = gate<{ body: unknown }>();
    const { engine, store, seen } = engineWith(() => held.promise, { store: indexedDbStore("clear-during-push") });
    await store.enqueue({ id: "q1", table: "entries", row: row("a", 1) });
    const pushing = engine.push();
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    await engine.clear();
    held.open({ body: { results: [{ table: "entries", row: row("a", 2) }] } });
    await pushing;
    expect(await store.getAllRows("entries")).toEqual([]);
    expect(await store.getQueue()).toEqual([]);
  });

  it("a pull answered after a clear writes nothing", async () => {
    const held = gate<{ body: unknown }>();
    const { engine, store, seen } = engineWith(() => held.promise);
    const pulling = engine.pull();
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    await engine.clear();
    held.open({ body: { changes: [{ table: "entries", row: row("a", 1) }], cursor: 8 } });
    await pulling;
    expect(await store.getCursor()).toBe(0);
    expect(await store.getAllRows("entries")).toEqual([]);
  });
});

describe("a push waiting out its back-off", () => {
  it("lets an offline save and a pull go ahead, and sends the saved change once the server is back", async () => {
    const wait = gate();
    const delays: number[] = [];
    let online = false;
    const { engine, seen } = engineWith(
      (request) => {
        if (!online) return Promise.reject(new TypeError("Failed to fetch"));
        return request.method === "GET" ? emptyPage(3) : echoPush(request);
      },
      {
        store: indexedDbStore("backoff-does-not-block"),
        delay: (ms) => {
          delays.push(ms);
          return wait.promise;
        },
      },
    );
    await engine.enqueue("entries", row("a", 1));
    const pushing = engine.push();
    await vi.waitFor(() => expect(delays).toEqual([500]));

    // The save returns while the push still waits; its own try fails quietly.
    await engine.mutate("entries", { id: "b", note: "offline" });
    expect((await engine.pending()).map((q) => q.row.id)).toEqual(["a", "b"]);

    online = true;
    await expect(engine.pull()).resolves.toEqual({ cursor: 3 });
    wait.open();
    await pushing;
    expect(await engine.pending()).toEqual([]);
    const pushed = seen.filter((r) => r.method === "POST" && r.body !== null);
    expect(pushed.map((r) => (r.body as { changes: [{ row: ReplicaRow }] }).changes[0].row.id).slice(-2)).toEqual(["a", "b"]);
  });
});
