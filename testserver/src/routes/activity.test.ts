// POST /api/activity over HTTP against the server in process, and its /__test/ scripting.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { resetState, snapshotActivity, type ActivitySpan } from "../state.js";
import { useTestServer } from "../testing.js";

const TOKEN = "test-access-token";

const span = (start: string, end: string, extra: Partial<Record<string, unknown>> = {}) => ({
  app: "Editor",
  title: "notes.md",
  start,
  end,
  idle: false,
  ...extra,
});

describe("POST /api/activity", () => {
  const server = useTestServer();
  const state = server.state;
  beforeEach(() => testPost("/__test/tokens", { token: TOKEN }));

  async function testPost(path: string, body: unknown) {
    const response = await fetch(`${server.origin}${path}`, { method: "POST", body: JSON.stringify(body) });
    assert.equal(response.status, 200, await response.text());
  }

  async function upload(body: unknown, headers: Record<string, string> = {}) {
    const response = await fetch(`${server.origin}/api/activity`, {
      method: "POST",
      headers: {
        accept: "application/json",
        authorization: `Bearer ${TOKEN}`,
        "content-type": "application/json",
        "x-device-name": "laptop",
        ...headers,
      },
      body: typeof body === "string" ? body : JSON.stringify(body),
    });
    const { requestId, ...rest } = (await response.json()) as Record<string, unknown>;
    // Errors raised through the server's error path carry the request's id.
    if (requestId !== undefined) assert.equal(requestId, response.headers.get("x-request-id"));
    return { status: response.status, body: rest };
  }

  const held = (): ActivitySpan[] => snapshotActivity(state).spans;

  test("holds spans by device and start: a grown span replaces its earlier version", async () => {
    assert.deepEqual(
      await upload({ spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z"), span("2024-05-01T09:00:00.000Z", "2024-05-01T09:10:00.000Z")] }),
      { status: 200, body: { accepted: 2 } },
    );
    await upload({ spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:01:00.000Z", { idle: true })] });
    await upload({ spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:05.000Z")] }, { "x-device-name": "desk" });
    assert.deepEqual(
      held().map((s) => [s.device, s.start, s.end, s.idle]),
      [
        ["desk", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:05.000Z", false],
        ["laptop", "2024-05-01T09:00:00.000Z", "2024-05-01T09:10:00.000Z", false],
        ["laptop", "2024-05-01T10:00:00.000Z", "2024-05-01T10:01:00.000Z", true],
      ],
    );
    assert.deepEqual(snapshotActivity(state).batches, [2, 1, 1]);
    const listed = await fetch(`${server.origin}/__test/activity`);
    assert.deepEqual(await listed.json(), { ...snapshotActivity(state), hold: { left: 0, waiting: 0 } });
  });

  test("reads the device name as UTF-8, keeps spans of a request without one under the empty name", async () => {
    const utf8 = Buffer.from("Büro-Mac", "utf8").toString("latin1");
    assert.equal((await upload({ spans: [span("2024-05-01T10:00:00Z", "2024-05-01T10:00:01Z")] }, { "x-device-name": utf8 })).status, 200);
    const response = await fetch(`${server.origin}/api/activity`, {
      method: "POST",
      headers: { authorization: `Bearer ${TOKEN}`, "content-type": "application/json" },
      body: JSON.stringify({ spans: [span("2024-05-01T11:00:00Z", "2024-05-01T11:00:01Z")] }),
    });
    assert.equal(response.status, 200);
    assert.deepEqual(held().map((s) => s.device), ["", "Büro-Mac"]);
  });

  test("refuses a missing or unknown token and a bad device name, holding nothing", async () => {
    const batch = { spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z")] };
    const cases: [string, Record<string, string>, number, string][] = [
      ["no token", { authorization: "" }, 401, "unauthorized"],
      ["unknown token", { authorization: "Bearer someone-else" }, 401, "unauthorized"],
      ["not a bearer", { authorization: `Basic ${TOKEN}` }, 401, "unauthorized"],
      ["empty device name", { "x-device-name": "" }, 400, "invalid x-device-name"],
      ["device name over 64 bytes", { "x-device-name": "d".repeat(65) }, 400, "invalid x-device-name"],
    ];
    for (const [name, headers, status, error] of cases) {
      assert.deepEqual(await upload(batch, headers), { status, body: { error } }, name);
    }
    assert.deepEqual(held(), []);
  });

  test("refuses a batch with an invalid span whole, naming the span's start", async () => {
    const good = span("2024-05-01T09:00:00.000Z", "2024-05-01T09:00:30.000Z");
    const cases: [string, unknown, string, string | undefined][] = [
      ["start not time text", span("yesterday", "2024-05-01T10:00:00.000Z"), "start must be RFC 3339 time text", "yesterday"],
      ["end not time text", span("2024-05-01T10:00:00.000Z", "later"), "end must be RFC 3339 time text", "2024-05-01T10:00:00.000Z"],
      ["end before start", span("2024-05-01T10:00:00.000Z", "2024-05-01T09:59:59.000Z"), "end must be after start", "2024-05-01T10:00:00.000Z"],
      ["end equal to start in another offset", span("2024-05-01T10:00:00Z", "2024-05-01T12:00:00+02:00"), "end must be after start", "2024-05-01T10:00:00Z"],
      ["idle missing", { ...span("2024-05-01T10:00:00Z", "2024-05-01T10:00:01Z"), idle: undefined }, "idle must be a boolean", "2024-05-01T10:00:00Z"],
      ["app not a string", span("2024-05-01T10:00:00Z", "2024-05-01T10:00:01Z", { app: 7 }), "app must be a string", "2024-05-01T10:00:00Z"],
      ["start not a string", span("x", "2024-05-01T10:00:01Z", { start: 5 }), "start must be RFC 3339 time text", undefined],
      ["not an object", "span", "a span must be an object", undefined],
    ];
    for (const [name, bad, details, start] of cases) {
      const expected: Record<string, unknown> = { error: "invalid span", details };
      if (start !== undefined) expected.start = start;
      assert.deepEqual(await upload({ spans: [good, bad] }), { status: 422, body: expected }, name);
    }
    assert.deepEqual(held(), []);
  });

  test("refuses a body that is not an object with a spans array", async () => {
    for (const body of [[], { spans: {} }, {}, "null"]) {
      assert.deepEqual(await upload(body), {
        status: 400,
        body: { error: "request body must be an object with a spans array" },
      });
    }
  });

  test("answers scripted faults for the next N requests, then serves again", async () => {
    const batch = { spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z")] };
    const cases: [unknown, { status: number; body: Record<string, unknown> }][] = [
      [{ answer: 401 }, { status: 401, body: { error: "unauthorized" } }],
      [{ answer: 429, retryAfter: 5 }, { status: 429, body: { error: "too many requests", retryAfter: 5 } }],
      [{ answer: 429, retryAfter: 1.5 }, { status: 429, body: { error: "too many requests", retryAfter: 1.5 } }],
      [{ answer: 422, start: "2024-01-01T00:00:00.000Z" }, { status: 422, body: { error: "invalid span", start: "2024-01-01T00:00:00.000Z" } }],
      [{ answer: 422 }, { status: 422, body: { error: "invalid span", start: "2024-05-01T10:00:00.000Z" } }],
      [{ answer: 500 }, { status: 500, body: { error: "internal server error" } }],
    ];
    for (const [fault, expected] of cases) {
      await testPost("/__test/activity/faults", { ...(fault as object), times: 2 });
      assert.deepEqual(await upload(batch), expected, JSON.stringify(fault));
      assert.deepEqual(await upload(batch), expected, JSON.stringify(fault));
      assert.deepEqual(snapshotActivity(state).faults, []);
      assert.equal((await upload(batch)).status, 200, JSON.stringify(fault));
    }
    assert.deepEqual(snapshotActivity(state).batches, [1, 1, 1, 1, 1, 1]);
  });

  test('"close" takes the batch and drops the connection without an answer', async () => {
    await testPost("/__test/activity/faults", { answer: "close" });
    await assert.rejects(upload({ spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z")] }));
    assert.deepEqual(held().map((s) => s.start), ["2024-05-01T10:00:00.000Z"]);
  });

  async function holdState(): Promise<{ left: number; waiting: number }> {
    const listed = await fetch(`${server.origin}/__test/activity`);
    return ((await listed.json()) as { hold: { left: number; waiting: number } }).hold;
  }

  async function waitForHeld(count: number) {
    for (let tries = 0; tries < 500; tries++) {
      if ((await holdState()).waiting === count) return;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    assert.fail(`${count} uploads never came to be held`);
  }

  test("holds the next uploads read but unanswered until a release serves or drops them", async () => {
    const cases: [string, boolean][] = [
      ["serve", true],
      ["drop", false],
    ];
    for (const [answer, taken] of cases) {
      resetState(state);
      await testPost("/__test/tokens", { token: TOKEN });
      await testPost("/__test/activity/hold", { times: 2 });
      assert.deepEqual(await holdState(), { left: 2, waiting: 0 }, answer);
      const first = upload({ spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z")] });
      const second = upload({ spans: [span("2024-05-01T11:00:00.000Z", "2024-05-01T11:00:30.000Z")] });
      const answers = Promise.allSettled([first, second]);
      await waitForHeld(2);
      assert.deepEqual(await holdState(), { left: 0, waiting: 2 }, answer);
      // The hold is spent: the next upload is answered at once, while two wait untaken.
      assert.deepEqual(await upload({ spans: [span("2024-05-01T12:00:00.000Z", "2024-05-01T12:00:30.000Z")] }), {
        status: 200,
        body: { accepted: 1 },
      });
      assert.deepEqual(held().map((s) => s.start), ["2024-05-01T12:00:00.000Z"], answer);

      const released = await fetch(`${server.origin}/__test/activity/release`, {
        method: "POST",
        body: JSON.stringify({ answer }),
      });
      assert.deepEqual(await released.json(), { released: 2 }, answer);
      for (const settled of await answers) {
        if (taken) assert.deepEqual(settled, { status: "fulfilled", value: { status: 200, body: { accepted: 1 } } });
        else assert.equal(settled.status, "rejected", answer);
      }
      assert.deepEqual(
        held().map((s) => s.start),
        taken
          ? ["2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z", "2024-05-01T12:00:00.000Z"]
          : ["2024-05-01T12:00:00.000Z"],
        answer,
      );
      assert.deepEqual(await holdState(), { left: 0, waiting: 0 }, answer);
    }
  });

  test("a served upload meets the scripted faults and the token check as if it had just come", async () => {
    await testPost("/__test/activity/hold", {});
    await testPost("/__test/activity/faults", { answer: 500 });
    const batch = { spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z")] };
    const scripted = upload(batch);
    await waitForHeld(1);
    await testPost("/__test/activity/hold", {});
    const unknown = upload(batch, { authorization: "Bearer someone-else" });
    await waitForHeld(2);
    await testPost("/__test/activity/release", { answer: "serve" });
    assert.deepEqual(await scripted, { status: 500, body: { error: "internal server error" } });
    assert.deepEqual(await unknown, { status: 401, body: { error: "unauthorized" } });
    assert.deepEqual(held(), []);
  });

  test("refuses a hold or release it cannot play, and reset forgets the hold", async () => {
    const cases: [string, unknown][] = [
      ["/__test/activity/hold", { times: 0 }],
      ["/__test/activity/hold", { times: "2" }],
      ["/__test/activity/hold", { times: 1.5 }],
      ["/__test/activity/release", { answer: "later" }],
      ["/__test/activity/release", {}],
    ];
    for (const [path, body] of cases) {
      const response = await fetch(`${server.origin}${path}`, { method: "POST", body: JSON.stringify(body) });
      assert.equal(response.status, 400, `${path} ${JSON.stringify(body)}`);
    }
    await testPost("/__test/activity/hold", { times: 3 });
    await testPost("/__test/reset", {});
    await testPost("/__test/tokens", { token: TOKEN });
    assert.deepEqual(await holdState(), { left: 0, waiting: 0 });
    assert.equal((await upload({ spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z")] })).status, 200);
  });

  test("refuses a fault it cannot play, and reset forgets tokens, spans and faults", async () => {
    for (const fault of [{ answer: 99 }, { answer: "later" }, { answer: 500, times: 0 }, { answer: 422, start: 1 }]) {
      const response = await fetch(`${server.origin}/__test/activity/faults`, { method: "POST", body: JSON.stringify(fault) });
      assert.equal(response.status, 400, JSON.stringify(fault));
    }
    await upload({ spans: [span("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z")] });
    await testPost("/__test/activity/faults", { answer: 500 });
    await testPost("/__test/reset", {});
    const snapshot = snapshotActivity(state);
    assert.deepEqual(snapshot, { spans: [], batches: [], faults: [] });
    assert.equal((await upload({ spans: [] })).status, 401);
  });
});
