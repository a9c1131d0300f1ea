// The replica's endpoint, over HTTP.
import assert from "node:assert/strict";
import { test } from "node:test";
import { useTestServer } from "../testing.js";
import { SYNC_PAGE_SIZE } from "./sync.js";

const { call } = useTestServer();

const push = (table: string, row: Record<string, unknown>) => call("POST", "/api/sync", { changes: [{ table, row }] });

test("a pushed row is taken when its revision is higher, else the stored row is answered", async () => {
  const first = await push("tasks", { id: "t", revision: 1, name: "A" });
  assert.deepEqual(first.body, { results: [{ table: "tasks", row: { id: "t", revision: 1, name: "A" } }] });
  const stale = await push("tasks", { id: "t", revision: 1, name: "B" });
  assert.deepEqual(stale.body.results[0].row, { id: "t", revision: 1, name: "A" });
  const newer = await push("tasks", { id: "t", revision: 2, name: "C" });
  assert.equal(newer.body.results[0].row.name, "C");
});

test("a pull gives each changed row once, as it is now, and a cursor to resume from", async () => {
  await push("tasks", { id: "a", revision: 1 });
  await push("tasks", { id: "b", revision: 1 });
  await push("tasks", { id: "a", revision: 2 });
  const all = await call("GET", "/api/sync?since=0");
  assert.deepEqual(all.body, {
    changes: [
      { table: "tasks", row: { id: "b", revision: 1 } },
      { table: "tasks", row: { id: "a", revision: 2 } },
    ],
    cursor: 3,
    more: false,
  });
  assert.deepEqual((await call("GET", "/api/sync?since=3")).body, { changes: [], cursor: 3, more: false });
});

test("timer entries are rows of the entries table", async () => {
  const started = await call("POST", "/api/timer/start", {});
  const pulled = await call("GET", "/api/sync?since=0");
  assert.deepEqual(pulled.body.changes, [{ table: "entries", row: started.body.entry }]);
});

test("pages of at most the page size, with more until the last", async () => {
  for (let i = 0; i < SYNC_PAGE_SIZE + 5; i++) await push("tasks", { id: `t${i}`, revision: 1 });
  const first = await call("GET", "/api/sync?since=0");
  assert.equal(first.body.changes.length, SYNC_PAGE_SIZE);
  assert.equal(first.body.more, true);
  const second = await call("GET", `/api/sync?since=${first.body.cursor}`);
  assert.deepEqual([second.body.changes.length, second.body.more, second.body.cursor], [5, false, SYNC_PAGE_SIZE + 5]);
});

for (const [name, body] of [
  ["no changes", { changes: [] }],
  ["a row without a revision", { changes: [{ table: "tasks", row: { id: "x" } }] }],
  ["a change without a table", { changes: [{ row: { id: "x", revision: 1 } }] }],
] as const) {
  test(`a push with ${name} is refused`, async () => {
    assert.equal((await call("POST", "/api/sync", body)).status, 400);
  });
}

test("a since that is not a cursor is refused", async () => {
  assert.equal((await call("GET", "/api/sync?since=-1")).status, 400);
});
