import "fake-indexeddb/auto";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DB_KEY,
  DB_STORE,
  indexedDbStore,
  memoryStore,
  replicaStoreFor,
  type ReplicaRow,
  type ReplicaStore,
} from "./store";

let dbCount = 0;
const freshDbName = () => `replica-test-${++dbCount}`;

const row = (id: string, revision: number, extra: Record<string, unknown> = {}): ReplicaRow => ({ id, revision, ...extra });

/** The raw record, read with plain IndexedDB calls. */
function rawRecord(name: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(name);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const get = db.transaction(DB_STORE, "readonly").objectStore(DB_STORE).get(DB_KEY);
      get.onsuccess = () => {
        db.close();
        resolve(get.result);
      };
      get.onerror = () => reject(get.error);
    };
  });
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe.each<[string, () => ReplicaStore]>([
  ["memoryStore", () => memoryStore()],
  ["indexedDbStore", () => indexedDbStore(freshDbName())],
])("%s", (_, makeStore) => {
  it("starts fresh: cursor 0, no queue, no rows", async () => {
    const store = makeStore();
    expect(await store.getCursor()).toBe(0);
    expect(await store.getQueue()).toEqual([]);
    expect(await store.getRow("entries", "a")).toBeNull();
  });

  it("numbers queued changes from 1, keeps counting after removals and gives the queue by order", async () => {
    const store = makeStore();
    const first = await store.enqueue({ id: "q1", table: "entries", row: row("a", 1) });
    await store.enqueue({ id: "q2", table: "entries", row: row("b", 1) });
    await store.dequeue(["q1", "q2"]);
    const third = await store.enqueue({ id: "q3", table: "tasks", row: row("c", 1) });
    await store.enqueue({ id: "q4", table: "tasks", row: row("d", 1) });
    expect(first.order).toBe(1);
    expect(third.order).toBe(3);
    expect((await store.getQueue()).map((q) => [q.id, q.order])).toEqual([
      ["q3", 3],
      ["q4", 4],
    ]);
  });

  it("keeps rows by table and id, replacing the earlier one, and lists a table by its prefix only", async () => {
    const store = makeStore();
    await store.putRow("entries", row("a", 1, { note: "old" }));
    await store.putRow("entries", row("a", 2, { note: "new" }));
    await store.putRow("entriesArchive", row("z", 1));
    await store.putRow("tasks", row("a", 5));
    expect(await store.getRow("entries", "a")).toEqual(row("a", 2, { note: "new" }));
    expect(await store.getAllRows("entries")).toEqual([row("a", 2, { note: "new" })]);
  });

  it("clear makes the state fresh again, order numbering included", async () => {
    const store = makeStore();
    await store.setCursor(42);
    await store.putRow("entries", row("a", 1));
    await store.enqueue({ id: "q1", table: "entries", row: row("a", 1) });
    await store.enqueue({ id: "q2", table: "entries", row: row("a", 1) });
    await store.clear();
    expect(await store.getCursor()).toBe(0);
    expect(await store.getAllRows("entries")).toEqual([]);
    expect((await store.enqueue({ id: "q3", table: "entries", row: row("a", 1) })).order).toBe(1);
  });
});

describe("memoryStore", () => {
  it("works on its own copy of the initial state", async () => {
    const initial = { cursor: 3, queue: [{ id: "q", table: "t", row: row("a", 1), order: 1 }], rows: {}, nextOrder: 2 };
    const store = memoryStore(initial);
    await store.dequeue(["q"]);
    await store.putRow("t", row("b", 1));
    expect(initial.queue).toHaveLength(1);
    expect(initial.rows).toEqual({});
  });
});

describe("indexedDbStore", () => {
  it("keeps the whole state as one record under \"state\" in the \"kv\" store, read again by a new store", async () => {
    const name = freshDbName();
    const store = indexedDbStore(name);
    await store.setCursor(9);
    await store.putRow("entries", row("a", 4));
    await store.enqueue({ id: "q1", table: "entries", row: row("a", 4) });
    expect(await rawRecord(name)).toEqual({
      cursor: 9,
      queue: [{ id: "q1", table: "entries", row: row("a", 4), order: 1 }],
      rows: { "entries:a": row("a", 4) },
      nextOrder: 2,
    });
    const reopened = indexedDbStore(name);
    expect(await reopened.getCursor()).toBe(9);
    expect(await reopened.getRow("entries", "a")).toEqual(row("a", 4));
  });

  it("runs concurrent writes one after another, losing none", async () => {
    const store = indexedDbStore(freshDbName());
    await Promise.all(Array.from({ length: 20 }, (_, i) => store.enqueue({ id: `q${i}`, table: "t", row: row(`r${i}`, 1) })));
    const queue = await store.getQueue();
    expect(queue.map((q) => q.order)).toEqual(Array.from({ length: 20 }, (_, i) => i + 1));
  });

  it("fails a write that cannot be stored and keeps the record as it was", async () => {
    const store = indexedDbStore(freshDbName());
    await store.putRow("entries", row("a", 1));
    await expect(store.putRow("entries", row("b", 1, { bad: () => 0 }))).rejects.toThrow();
    expect(await store.getAllRows("entries")).toEqual([row("a", 1)]);
    await store.putRow("entries", row("c", 1));
    expect((await store.getAllRows("entries")).map((r) => r.id).sort()).toEqual(["a", "c"]);
  });

  it("opens once: a failed open fails every later operation with the same error", async () => {
    const failure = new Error("disk gone");
    const open = vi.fn(() => {
      throw failure;
    });
    vi.stubGlobal("indexedDB", { open });
    const store = indexedDbStore("broken");
    await expect(store.getCursor()).rejects.toBe(failure);
    await expect(store.setCursor(1)).rejects.toBe(failure);
    expect(open).toHaveBeenCalledTimes(1);
  });

  it("cannot be made without IndexedDB, where replicaStoreFor falls back to memory", async () => {
    vi.stubGlobal("indexedDB", undefined);
    expect(() => indexedDbStore("x")).toThrow("indexedDbStore needs IndexedDB; inject a store in this environment");
    const store = replicaStoreFor("x");
    await store.setCursor(5);
    expect(await replicaStoreFor("x").getCursor()).toBe(0);
  });
});
