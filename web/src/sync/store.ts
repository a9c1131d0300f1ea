/**
 * Where the replica keeps its state: the cursor, the queue of local changes
 * and the rows, as one record. IndexedDB where the platform has it, memory
 * otherwise.
 */

/** A replicated row: an id and a revision; the other keys belong to its table. */
export interface ReplicaRow {
  id: string;
  revision: number;
  [column: string]: unknown;
}

/** The unit of /api/sync in both directions. */
export interface SyncChange {
  table: string;
  row: ReplicaRow;
}

export interface QueuedChange extends SyncChange {
  id: string;
  order: number;
}

export interface ReplicaState {
  cursor: number;
  queue: QueuedChange[];
  rows: Record<string, ReplicaRow>;
  nextOrder: number;
}

export interface ReplicaStore {
  getCursor(): Promise<number>;
  setCursor(cursor: number): Promise<void>;
  /** A copy of the queue, lowest `order` first. */
  getQueue(): Promise<QueuedChange[]>;
  enqueue(change: { id: string; table: string; row: ReplicaRow }): Promise<QueuedChange>;
  dequeue(ids: readonly string[]): Promise<void>;
  getRow(table: string, id: string): Promise<ReplicaRow | null>;
  putRow(table: string, row: ReplicaRow): Promise<void>;
  getAllRows(table: string): Promise<ReplicaRow[]>;
  clear(): Promise<void>;
}

export const DB_VERSION = 1;
export const DB_STORE = "kv";
export const DB_KEY = "state";

export function freshState(): ReplicaState {
  return { cursor: 0, queue: [], rows: {}, nextOrder: 1 };
}

export function rowKey(table: string, id: string): string {
  return `${table}:${id}`;
}

function copyState(state: ReplicaState): ReplicaState {
  return {
    cursor: state.cursor,
    queue: state.queue.map((change) => ({ ...change, row: { ...change.row } })),
    rows: { ...state.rows },
    nextOrder: state.nextOrder,
  };
}

/**
 * A stored record as a state. Missing or mistyped parts read as those of a
 * fresh state, so a damaged record never breaks the page.
 */
function readState(value: unknown): ReplicaState {
  if (typeof value !== "object" || value === null) return freshState();
  const record = value as Partial<Record<keyof ReplicaState, unknown>>;
  const fresh = freshState();
  return {
    cursor: typeof record.cursor === "number" ? record.cursor : fresh.cursor,
    queue: Array.isArray(record.queue) ? (record.queue as QueuedChange[]) : fresh.queue,
    rows:
      typeof record.rows === "object" && record.rows !== null
        ? (record.rows as Record<string, ReplicaRow>)
        : fresh.rows,
    nextOrder: typeof record.nextOrder === "number" ? record.nextOrder : fresh.nextOrder,
  };
}

const byOrder = (a: QueuedChange, b: QueuedChange) => a.order - b.order;

// The operations on a state, shared by both stores. Readers give a value;
// writers change the state in place.

function sortedQueue(state: ReplicaState): QueuedChange[] {
  return [...state.queue].sort(byOrder);
}

function addToQueue(state: ReplicaState, change: { id: string; table: string; row: ReplicaRow }): QueuedChange {
  const queued: QueuedChange = { id: change.id, table: change.table, row: change.row, order: state.nextOrder };
  state.nextOrder += 1;
  state.queue.push(queued);
  return queued;
}

function removeFromQueue(state: ReplicaState, ids: readonly string[]): void {
  const gone = new Set(ids);
  state.queue = state.queue.filter((change) => !gone.has(change.id));
}

function rowOf(state: ReplicaState, table: string, id: string): ReplicaRow | null {
  const key = rowKey(table, id);
  return Object.hasOwn(state.rows, key) ? (state.rows[key] ?? null) : null;
}

function rowsOf(state: ReplicaState, table: string): ReplicaRow[] {
  const prefix = `${table}:`;
  return Object.entries(state.rows)
    .filter(([key]) => key.startsWith(prefix))
    .map(([, row]) => row);
}

function resetInPlace(state: ReplicaState): void {
  Object.assign(state, freshState());
}

/** A store in memory: nothing survives a reload. */
export function memoryStore(initial: ReplicaState = freshState()): ReplicaStore {
  const state = copyState(initial);
  return {
    getCursor: async () => state.cursor,
    setCursor: async (cursor) => {
      state.cursor = cursor;
    },
    getQueue: async () => sortedQueue(state),
    enqueue: async (change) => addToQueue(state, change),
    dequeue: async (ids) => removeFromQueue(state, ids),
    getRow: async (table, id) => rowOf(state, table, id),
    putRow: async (table, row) => {
      state.rows[rowKey(table, row.id)] = row;
    },
    getAllRows: async (table) => rowsOf(state, table),
    clear: async () => resetInPlace(state),
  };
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("indexedDB request failed"));
  });
}

function openDatabase(factory: IDBFactory, name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(name, DB_VERSION);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(DB_STORE)) db.createObjectStore(DB_STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("indexedDB open failed"));
  });
}

/**
 * The whole state as one record in the database's "kv" store. The database
 * opens on first use, once (a failed open fails every later operation).
 * Operations run one after another, so no two read-change-write cycles of
 * the record ever interleave.
 */
export function indexedDbStore(name: string): ReplicaStore {
  const factory = (globalThis as { indexedDB?: IDBFactory }).indexedDB;
  if (!factory) throw new Error("indexedDbStore needs IndexedDB; inject a store in this environment");

  let opened: Promise<IDBDatabase> | null = null;
  const database = () => (opened ??= openDatabase(factory, name));

  let tail: Promise<unknown> = Promise.resolve();
  const inOrder = <T>(work: () => Promise<T>): Promise<T> => {
    const run = tail.then(work, work);
    tail = run.catch(() => {});
    return run;
  };

  const read = <T>(pick: (state: ReplicaState) => T): Promise<T> =>
    inOrder(async () => {
      const db = await database();
      const tx = db.transaction(DB_STORE, "readonly");
      return pick(readState(await requestResult(tx.objectStore(DB_STORE).get(DB_KEY))));
    });

  const write = <T>(change: (state: ReplicaState) => T): Promise<T> =>
    inOrder(async () => {
      const db = await database();
      return new Promise<T>((resolve, reject) => {
        const tx = db.transaction(DB_STORE, "readwrite");
        const store = tx.objectStore(DB_STORE);
        let result: T;
        tx.oncomplete = () => resolve(result);
        tx.onabort = () => reject(tx.error ?? new Error("indexedDB transaction aborted"));
        const get = store.get(DB_KEY);
        get.onsuccess = () => {
          try {
            const state = readState(get.result);
            result = change(state);
            store.put(state, DB_KEY);
          } catch (error) {
            reject(error);
            try {
              tx.abort();
            } catch {
              // Already finished.
            }
          }
        };
      });
    });

  return {
    getCursor: () => read((state) => state.cursor),
    setCursor: (cursor) =>
      write((state) => {
        state.cursor = cursor;
      }),
    getQueue: () => read(sortedQueue),
    enqueue: (change) => write((state) => addToQueue(state, change)),
    dequeue: (ids) => write((state) => removeFromQueue(state, ids)),
    getRow: (table, id) => read((state) => rowOf(state, table, id)),
    putRow: (table, row) =>
      write((state) => {
        state.rows[rowKey(table, row.id)] = row;
      }),
    getAllRows: (table) => read((state) => rowsOf(state, table)),
    clear: () => write(resetInPlace),
  };
}

/** IndexedDB when the platform has it; else memory, and nothing survives a reload. */
export function replicaStoreFor(name: string): ReplicaStore {
  return (globalThis as { indexedDB?: IDBFactory }).indexedDB ? indexedDbStore(name) : memoryStore();
}
