// The server and its helpers in process: routing, the request log, the body cap.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { DEFAULT_BODY_LIMIT, readJson, sendJson, type Route } from "./http.js";
import { findRoute } from "./server.js";
import { createState, recordRequest, REQUEST_LOG_LIMIT, resetState } from "./state.js";
import { useTestServer } from "./testing.js";

describe("the running server", () => {
  const server = useTestServer({ reset: false });
  const state = server.state;

  test("answers a known path with a wrong method with 405 and Allow", async () => {
    const response = await fetch(`${server.origin}/health`, { method: "POST" });
    assert.equal(response.status, 405);
    assert.equal(response.headers.get("allow"), "GET");
    const requestId = response.headers.get("x-request-id");
    assert.ok(requestId);
    assert.deepEqual(await response.json(), { error: "method_not_allowed", requestId });
  });

  test("logs requests outside /__test/ with their status, and reset empties the log in place", async () => {
    resetState(state);
    await (await fetch(`${server.origin}/health`)).arrayBuffer();
    await (await fetch(`${server.origin}/__test/state`)).arrayBuffer();
    assert.deepEqual(state.requests, [{ method: "GET", path: "/health", status: 200 }]);
    await (await fetch(`${server.origin}/__test/reset`, { method: "POST" })).arrayBuffer();
    assert.equal(state.requestCount, 0);
    assert.deepEqual(state.requests, []);
  });
});

describe("findRoute", () => {
  const noop = () => {};
  const routes: Route[] = [
    { method: "GET", path: "/api/projects/:id", handler: noop },
    { method: "DELETE", path: "/api/projects/:id", handler: noop },
  ];

  test("matches :name segments and decodes them", () => {
    const { route, params } = findRoute(routes, "DELETE", "/api/projects/a%20b");
    assert.equal(route.method, "DELETE");
    assert.deepEqual(params, { id: "a b" });
  });

  test("refuses an empty segment, an extra segment and a wrong method", () => {
    assert.throws(() => findRoute(routes, "GET", "/api/projects/"), { status: 404 });
    assert.throws(() => findRoute(routes, "GET", "/api/projects/1/x"), { status: 404 });
    assert.throws(() => findRoute(routes, "PUT", "/api/projects/1"), { status: 405 });
  });
});

describe("readJson", () => {
  const echo: Route = {
    method: "POST",
    path: "/echo",
    handler: async ({ req, res }) => sendJson(res, 200, await readJson(req)),
  };
  const server = useTestServer({ routes: [echo], reset: false });

  // The request id varies; it is checked apart, against the header.
  const post = async (body: string) => {
    const response = await fetch(`${server.origin}/echo`, { method: "POST", body });
    const { requestId, ...rest } = (await response.json()) as Record<string, unknown>;
    if (requestId !== undefined) assert.equal(requestId, response.headers.get("x-request-id"));
    return { status: response.status, body: rest };
  };

  test("parses a JSON body", async () => {
    assert.deepEqual(await post('{"a":[1,2]}'), { status: 200, body: { a: [1, 2] } });
  });

  test("refuses malformed and empty bodies with 400", async () => {
    const invalid = (message: string) => ({ error: "invalid_request", details: [{ path: "", message }] });
    assert.deepEqual(await post("{"), { status: 400, body: invalid("request body is not valid JSON") });
    assert.deepEqual(await post(""), { status: 400, body: invalid("request body is empty") });
  });

  test("refuses a body over the cap with 413", async () => {
    const big = JSON.stringify("x".repeat(DEFAULT_BODY_LIMIT));
    assert.deepEqual(await post(big), { status: 413, body: { error: "payload_too_large" } });
  });
});

test("the request log keeps only the most recent entries", () => {
  const state = createState();
  for (let i = 0; i < REQUEST_LOG_LIMIT + 5; i++) recordRequest(state, { method: "GET", path: `/${i}`, status: 200 });
  assert.equal(state.requestCount, REQUEST_LOG_LIMIT + 5);
  assert.equal(state.requests.length, REQUEST_LOG_LIMIT);
  assert.equal(state.requests[0]?.path, "/5");
});
