// The API contract over HTTP: error bodies with request ids, bearer tokens,
// CORS for the agent's window, and the account and settings routes.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { useTestServer } from "../testing.js";

const server = useTestServer();
const { state, call } = server;

describe("the error contract", () => {
  test("every reply carries a fresh x-request-id, and an error body repeats it", async () => {
    const ok = await call("GET", "/api/me");
    const failed = await call("PUT", "/api/settings", { timezone: "Mars/Olympus" });
    const okId = ok.headers.get("x-request-id");
    assert.match(okId ?? "", /^[0-9a-f-]{36}$/);
    assert.notEqual(okId, failed.headers.get("x-request-id"));
    assert.deepEqual(failed.body, {
      error: "invalid_request",
      details: [{ path: "timezone", message: "Unknown timezone." }],
      requestId: failed.headers.get("x-request-id"),
    });
  });

  for (const [name, authorization] of [
    ["an unknown bearer token", "Bearer nope"],
    ["a malformed authorization", "Basic abc"],
  ] as const) {
    test(`${name} is refused with 401 invalid_token`, async () => {
      state.accessTokens.add("good");
      const reply = await call("GET", "/api/me", undefined, { authorization });
      assert.equal(reply.status, 401);
      assert.equal(reply.body?.error, "invalid_token");
      assert.equal(reply.headers.get("www-authenticate"), 'Bearer error="invalid_token"');
    });
  }

  test("an issued bearer token is a grant; no token is the web session", async () => {
    state.accessTokens.add("good");
    const grant = await call("GET", "/api/me", undefined, { authorization: "Bearer good" });
    const session = await call("GET", "/api/me");
    assert.equal(grant.body?.credential, "grant");
    assert.equal(session.body?.credential, "session");
  });
});

describe("CORS", () => {
  test("the agent's origin may call with a token and read x-request-id", async () => {
    const preflight = await fetch(`${server.origin}/api/me`, {
      method: "OPTIONS",
      headers: {
        origin: "quorvelin://localhost",
        "access-control-request-method": "GET",
        "access-control-request-headers": "authorization, x-device-name",
      },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get("access-control-allow-origin"), "quorvelin://localhost");
    assert.match(preflight.headers.get("access-control-allow-headers") ?? "", /authorization/);
    assert.match(preflight.headers.get("access-control-allow-headers") ?? "", /x-device-name/);
    assert.match(preflight.headers.get("access-control-allow-methods") ?? "", /PUT/);

    const reply = await call("GET", "/api/me", undefined, { origin: "quorvelin://localhost" });
    assert.equal(reply.headers.get("access-control-allow-origin"), "quorvelin://localhost");
    assert.equal(reply.headers.get("access-control-expose-headers"), "x-request-id");
  });

  test("an origin not on the list gets no allowance", async () => {
    const preflight = await fetch(`${server.origin}/api/me`, {
      method: "OPTIONS",
      headers: { origin: "https://evil.example", "access-control-request-method": "GET" },
    });
    assert.equal(preflight.headers.get("access-control-allow-origin"), null);
    const reply = await call("GET", "/api/me", undefined, { origin: "https://evil.example" });
    assert.equal(reply.headers.get("access-control-allow-origin"), null);
  });
});

describe("account and settings", () => {
  test("GET /api/me gives user, actor and credential", async () => {
    const reply = await call("GET", "/api/me");
    assert.deepEqual(reply.body, {
      user: { id: "user-1", email: "ada@example.com", timezone: "UTC", timezoneSource: "auto" },
      actor: { id: "actor-1", kind: "human", name: "Ada" },
      credential: "session",
    });
  });

  test("PUT /api/settings changes only the named settings, and a zone set there is chosen", async () => {
    const reply = await call("PUT", "/api/settings", { timezone: "Europe/Berlin" });
    assert.equal(reply.status, 200);
    assert.deepEqual(reply.body, {
      settings: {
        timezone: "Europe/Berlin",
        weeklyTargetHours: 40,
        idleThresholdMinutes: 10,
        nudgeAfterMinutes: 20,
        togglApiToken: { configured: false },
      },
    });
    assert.deepEqual(state.account.user.timezoneSource, "chosen");
    assert.deepEqual((await call("GET", "/api/settings")).body, reply.body);
  });

  test("PUT /api/settings refuses bad values as a whole, naming each field", async () => {
    const reply = await call("PUT", "/api/settings", { weeklyTargetHours: -1, idleThresholdMinutes: 1.5, colour: "red" });
    assert.equal(reply.status, 400);
    assert.deepEqual(
      (reply.body?.details as { path: string }[]).map((d) => d.path),
      ["weeklyTargetHours", "idleThresholdMinutes", "colour"],
    );
    assert.equal(state.account.settings.weeklyTargetHours, 40);
  });

  test("a body that is JSON but not an object is an invalid request", async () => {
    assert.equal((await call("PUT", "/api/settings", "[1]")).status, 400);
    assert.equal((await call("POST", "/api/settings/system-timezone", "null")).status, 400);
  });

  // [account source, account zone, body, applied, zone after, source after]
  const cases: [string, string, Record<string, unknown>, boolean, string, string][] = [
    ["auto", "UTC", { timezone: "Asia/Kolkata" }, true, "Asia/Kolkata", "auto"],
    ["auto", "Asia/Kolkata", { timezone: "Asia/Kolkata" }, false, "Asia/Kolkata", "auto"],
    ["chosen", "UTC", { timezone: "Asia/Kolkata" }, false, "UTC", "chosen"],
    ["chosen", "UTC", { timezone: "Asia/Kolkata", follow: true }, true, "Asia/Kolkata", "auto"],
    ["chosen", "Asia/Kolkata", { timezone: "Asia/Kolkata", follow: true }, false, "Asia/Kolkata", "auto"],
  ];
  for (const [source, zone, body, applied, zoneAfter, sourceAfter] of cases) {
    test(`system-timezone on a ${source} account in ${zone} with ${JSON.stringify(body)}`, async () => {
      Object.assign(state.account.user, { timezone: zone, timezoneSource: source });
      const reply = await call("POST", "/api/settings/system-timezone", body);
      assert.equal(reply.status, 200);
      assert.deepEqual(reply.body, { applied, timezone: zoneAfter, timezoneSource: sourceAfter });
    });
  }

  test("system-timezone refuses an unknown zone", async () => {
    const reply = await call("POST", "/api/settings/system-timezone", { timezone: "Nowhere/Land" });
    assert.equal(reply.status, 400);
    assert.equal(reply.body?.error, "invalid_request");
  });
});

describe("test routes", () => {
  test("PUT /__test/tokens replaces the accepted tokens", async () => {
    state.accessTokens.add("old");
    const reply = await call("PUT", "/__test/tokens", { accessTokens: ["a", "b"] });
    assert.deepEqual(reply.body, { accessTokens: ["a", "b"] });
    assert.equal((await call("GET", "/api/me", undefined, { authorization: "Bearer old" })).status, 401);
    assert.equal((await call("GET", "/api/me", undefined, { authorization: "Bearer b" })).status, 200);
  });

  test("PATCH /__test/account sets the zone and its source", async () => {
    await call("PATCH", "/__test/account", { timezone: "Asia/Calcutta", timezoneSource: "chosen" });
    const me = await call("GET", "/api/me");
    assert.deepEqual(me.body?.user, { id: "user-1", email: "ada@example.com", timezone: "Asia/Calcutta", timezoneSource: "chosen" });
  });
});
