// The timer as the desktop agent drives it, with a bearer token, and the
// /__test/desktop scripting its tests use.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { useTestServer } from "../testing.js";

const TOKEN = "desktop-token";

describe("the timer for the desktop agent", () => {
  const server = useTestServer();
  beforeEach(async () => {
    await send("POST", "/__test/tokens", { token: TOKEN });
  });

  const send = (method: string, path: string, body?: unknown, token: string | null = TOKEN) =>
    server.call(method, path, body, { accept: "application/json", ...(token === null ? {} : { authorization: `Bearer ${token}` }) });

  const running = async () => (await send("GET", "/api/timer")).body?.entry as Record<string, unknown> | null;
  const held = async () => (await send("GET", "/__test/desktop")).body as { entries: Record<string, unknown>[]; calls: unknown[] };

  test("start, stop and continue drive one running entry; conflicts are 409", async () => {
    assert.equal(await running(), null);
    const started = await send("POST", "/api/timer/start", {});
    assert.equal(started.status, 200);
    const first = await running();
    assert.ok(first);
    // What the agent reads of it.
    assert.deepEqual([typeof first.id, typeof first.startedAt, first.projectId], ["string", "string", null]);
    assert.equal((await send("POST", "/api/timer/start", {})).status, 409);

    assert.equal((await send("POST", "/api/timer/stop", {})).status, 200);
    assert.equal(await running(), null);
    assert.equal((await send("POST", "/api/timer/stop", {})).status, 409);

    assert.equal((await send("POST", "/api/timer/continue", { entryId: first.id })).status, 200);
    const continued = await running();
    assert.ok(continued);
    assert.notEqual(continued.id, first.id);
    assert.equal((await send("POST", "/api/timer/continue", {})).status, 409);
    assert.equal((await send("POST", "/api/timer/continue", { entryId: "nope" }, TOKEN)).status, 409);
  });

  test("stop at a given instant, and refuse one before the start", async () => {
    await send("PUT", "/__test/desktop", {
      entries: [{ id: "42", projectId: "p1", startedAt: "2024-05-01T09:00:00.000Z", stoppedAt: null }],
    });
    assert.equal((await send("POST", "/api/timer/stop", { stoppedAt: "2024-05-01T08:00:00.000Z" })).status, 400);
    assert.equal((await send("POST", "/api/timer/stop", { stoppedAt: "2024-05-01T09:30:00Z" })).status, 200);
    assert.equal((await held()).entries[0]?.stoppedAt, "2024-05-01T09:30:00.000Z");
  });

  test("split cuts an entry in two at the given instant; the second part runs on", async () => {
    await send("PUT", "/__test/desktop", {
      entries: [{ id: "42", projectId: "p1", startedAt: "2024-05-01T09:00:00.000Z", stoppedAt: null }],
    });
    assert.equal((await send("POST", "/api/entries/43/split", { at: "2024-05-01T09:10:00.000Z" })).status, 404);
    assert.equal((await send("POST", "/api/entries/42/split", { at: "2024-05-01T08:10:00.000Z" })).status, 400);
    const split = await send("POST", "/api/entries/42/split", { at: "2024-05-01T09:10:00.000Z" });
    assert.equal(split.status, 200);
    const [first, second] = split.body.entries as Record<string, unknown>[];
    const timing = (entry: Record<string, unknown> | undefined) => [entry?.projectId, entry?.startedAt, entry?.stoppedAt];
    assert.equal(first?.id, "42");
    assert.deepEqual(timing(first), ["p1", "2024-05-01T09:00:00.000Z", "2024-05-01T09:10:00.000Z"]);
    assert.deepEqual(timing(second), ["p1", "2024-05-01T09:10:00.000Z", null]);
    assert.notEqual(second?.id, "42");
    assert.equal((await running())?.id, second?.id);
    assert.deepEqual((await held()).entries, split.body.entries);
    assert.deepEqual((await held()).calls.at(-1), { method: "POST", path: "/api/entries/42/split", body: '{"at":"2024-05-01T09:10:00.000Z"}' });
  });

  test("a stopped entry splits inside its own span only, and stays stopped", async () => {
    await send("PUT", "/__test/desktop", {
      entries: [{ id: "e/7", startedAt: "2024-05-01T09:00:00.000Z", stoppedAt: "2024-05-01T10:00:00.000Z" }],
    });
    const path = `/api/entries/${encodeURIComponent("e/7")}/split`;
    for (const at of ["2024-05-01T09:00:00.000Z", "2024-05-01T10:00:00.000Z", "09:30", 1714554000000]) {
      assert.equal((await send("POST", path, { at })).status, 400, String(at));
    }
    const split = await send("POST", path, { at: "2024-05-01T09:45:00+00:00" });
    assert.deepEqual(
      (split.body.entries as Record<string, unknown>[]).map((entry) => [entry.startedAt, entry.stoppedAt]),
      [
        ["2024-05-01T09:00:00.000Z", "2024-05-01T09:45:00.000Z"],
        ["2024-05-01T09:45:00.000Z", "2024-05-01T10:00:00.000Z"],
      ],
    );
    assert.equal(await running(), null);
  });

  test("entries put for the agent are the page's: its timer, its continue and its sync see them", async () => {
    await send("PUT", "/__test/desktop", {
      entries: [{ id: "old", startedAt: "2024-05-01T08:00:00.000Z", stoppedAt: null }],
    });
    await send("PUT", "/__test/desktop", {
      entries: [
        { id: "a", startedAt: "2024-05-01T09:00:00.000Z", stoppedAt: "2024-05-01T09:30:00.000Z" },
        { id: "b", projectId: "p1", startedAt: "2024-05-01T10:00:00.000Z", stoppedAt: null },
      ],
    });
    assert.equal((await running())?.id, "b");
    const synced = (await send("GET", "/api/sync?since=0")).body.changes as { row: { id: string } }[];
    assert.deepEqual(synced.map((change) => change.row.id), ["a", "b"]);
    await send("POST", "/api/timer/stop", {});
    const continued = await send("POST", "/api/timer/continue", {});
    assert.equal(continued.body.entry.projectId, "p1");

    const twoRunning = await send("PUT", "/__test/desktop", {
      entries: [
        { id: "x", startedAt: "2024-05-01T09:00:00.000Z" },
        { id: "y", startedAt: "2024-05-01T10:00:00.000Z", stoppedAt: null },
      ],
    });
    assert.equal(twoRunning.status, 400);
    assert.equal((await running())?.id, continued.body.entry.id);
  });

  test("projects, and an unknown bearer token is refused", async () => {
    await send("PUT", "/__test/desktop", { projects: [{ id: "p1", name: "Client work" }] });
    assert.deepEqual((await send("GET", "/api/projects")).body, { projects: [{ id: "p1", name: "Client work", archived: false }] });
    assert.equal((await send("PUT", "/__test/desktop", { projects: [{ id: "p1" }] })).status, 400);
    assert.equal((await send("GET", "/api/timer", undefined, "other")).status, 401);
  });

  test("scripted replies answer the next requests to a path with any text, then the route answers again", async () => {
    await send("POST", "/__test/desktop/faults", { path: "/api/settings", status: 200, body: '{"settings":{},"settings":{}}', times: 2 });
    await send("POST", "/__test/desktop/faults", { path: "/api/timer", method: "GET", status: 500, body: "not json" });
    const scripted = await send("GET", "/api/settings");
    assert.deepEqual([scripted.status, scripted.text, scripted.body], [200, '{"settings":{},"settings":{}}', { settings: {} }]);
    assert.equal((await send("GET", "/api/settings")).status, 200);
    assert.equal((await send("GET", "/api/settings")).body?.settings instanceof Object, true);
    const broken = await fetch(`${server.origin}/api/timer`, { headers: { authorization: `Bearer ${TOKEN}` } });
    assert.deepEqual([broken.status, await broken.text()], [500, "not json"]);
    assert.equal((await send("GET", "/api/timer")).status, 200);
    assert.equal((await send("POST", "/__test/desktop/faults", { path: "/nope", status: 200 })).status, 400);
  });

  test("the prompt thresholds can be set to values the settings API would refuse", async () => {
    await send("PATCH", "/__test/desktop/settings", { idleThresholdMinutes: 15.5, nudgeAfterMinutes: "15" });
    const settings = (await send("GET", "/api/settings")).body?.settings as Record<string, unknown>;
    assert.equal(settings.idleThresholdMinutes, 15.5);
    assert.equal(settings.nudgeAfterMinutes, "15");
  });
});
