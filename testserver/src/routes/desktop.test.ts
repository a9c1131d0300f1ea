// The desktop agent's timer, split and project routes over HTTP, and their /__test/ scripting.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { createServer, ROUTES, type RunningServer } from "../server.js";
import { desktopRoutes } from "./desktop.js";
import { createState, resetState } from "../state.js";

const TOKEN = "desktop-token";

describe("desktop routes", () => {
  const state = createState();
  let server: RunningServer;
  before(async () => {
    // As the agent's tests run it: its own timer model first.
    server = await createServer(state, { routes: [...desktopRoutes, ...ROUTES] });
  });
  after(async () => {
    await server.close();
  });
  beforeEach(async () => {
    resetState(state);
    await send("POST", "/__test/tokens", { token: TOKEN });
  });

  async function send(method: string, path: string, body?: unknown, token: string | null = TOKEN) {
    const headers: Record<string, string> = { accept: "application/json" };
    if (token !== null) headers.authorization = `Bearer ${token}`;
    if (body !== undefined) headers["content-type"] = "application/json";
    const response = await fetch(`${server.origin}${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, text, json: text === "" ? null : (JSON.parse(text) as Record<string, unknown>) };
  }

  const running = async () => (await send("GET", "/api/timer")).json?.entry as Record<string, unknown> | null;

  test("start, stop and continue drive one running entry; conflicts are 409", async () => {
    assert.equal(await running(), null);
    const started = await send("POST", "/api/timer/start", {});
    assert.equal(started.status, 200);
    const first = await running();
    assert.ok(first);
    assert.deepEqual(Object.keys(first), ["id", "startedAt", "projectId"]);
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
    const held = (await send("GET", "/__test/desktop")).json as { entries: { stoppedAt: string }[] };
    assert.equal(held.entries[0]?.stoppedAt, "2024-05-01T09:30:00.000Z");
  });

  test("split cuts an entry in two at the given instant", async () => {
    await send("PUT", "/__test/desktop", {
      entries: [{ id: "42", projectId: "p1", startedAt: "2024-05-01T09:00:00.000Z", stoppedAt: null }],
    });
    assert.equal((await send("POST", "/api/entries/43/split", { at: "2024-05-01T09:10:00.000Z" })).status, 404);
    assert.equal((await send("POST", "/api/entries/42/split", { at: "2024-05-01T08:10:00.000Z" })).status, 400);
    const split = await send("POST", "/api/entries/42/split", { at: "2024-05-01T09:10:00.000Z" });
    assert.equal(split.status, 200);
    assert.deepEqual(split.json, {
      entries: [
        { id: "42", projectId: "p1", startedAt: "2024-05-01T09:00:00.000Z", stoppedAt: "2024-05-01T09:10:00.000Z" },
        { id: "1", projectId: "p1", startedAt: "2024-05-01T09:10:00.000Z", stoppedAt: null },
      ],
    });
    assert.equal((await running())?.id, "1");
    const calls = ((await send("GET", "/__test/desktop")).json as { calls: unknown[] }).calls;
    assert.deepEqual(calls.at(-1), { method: "POST", path: "/api/entries/42/split", body: '{"at":"2024-05-01T09:10:00.000Z"}' });
  });

  test("projects, and an unknown bearer token is refused", async () => {
    await send("PUT", "/__test/desktop", { projects: [{ id: "p1", name: "Client work" }] });
    assert.deepEqual((await send("GET", "/api/projects")).json, { projects: [{ id: "p1", name: "Client work" }] });
    assert.equal((await send("GET", "/api/timer", undefined, "other")).status, 401);
  });

  test("scripted replies answer the next requests to a path with any text, then the route answers again", async () => {
    await send("POST", "/__test/desktop/faults", { path: "/api/settings", status: 200, body: '{"settings":{},"settings":{}}', times: 2 });
    await send("POST", "/__test/desktop/faults", { path: "/api/timer", method: "GET", status: 500, body: "not json" });
    assert.deepEqual(await send("GET", "/api/settings"), { status: 200, text: '{"settings":{},"settings":{}}', json: { settings: {} } });
    assert.equal((await send("GET", "/api/settings")).status, 200);
    assert.equal((await send("GET", "/api/settings")).json?.settings instanceof Object, true);
    const broken = await fetch(`${server.origin}/api/timer`, { headers: { authorization: `Bearer ${TOKEN}` } });
    assert.deepEqual([broken.status, await broken.text()], [500, "not json"]);
    assert.equal((await send("GET", "/api/timer")).status, 200);
    assert.equal((await send("POST", "/__test/desktop/faults", { path: "/nope", status: 200 })).status, 400);
  });

  test("the prompt thresholds can be set to values the settings API would refuse", async () => {
    await send("PATCH", "/__test/desktop/settings", { idleThresholdMinutes: 15.5, nudgeAfterMinutes: "15" });
    const settings = (await send("GET", "/api/settings")).json?.settings as Record<string, unknown>;
    assert.equal(settings.idleThresholdMinutes, 15.5);
    assert.equal(settings.nudgeAfterMinutes, "15");
  });
});
