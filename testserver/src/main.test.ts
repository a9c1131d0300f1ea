// Starts the real server process the way the C++ tests do, and talks to it over HTTP.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { test } from "node:test";
import { mainJs, startServerProcess, stopServerProcess } from "./testing.js";

async function getJson(url: string): Promise<{ status: number; body: unknown }> {
  const response = await fetch(url);
  assert.match(response.headers.get("content-type") ?? "", /^application\/json/);
  return { status: response.status, body: await response.json() };
}

/** Like getJson, for an error reply: its requestId must be the x-request-id header. */
async function getError(url: string): Promise<{ status: number; body: unknown }> {
  const response = await fetch(url);
  const { requestId, ...body } = (await response.json()) as Record<string, unknown>;
  assert.equal(requestId, response.headers.get("x-request-id"));
  return { status: response.status, body };
}

test("the server process prints its address, serves /health and /__test/state, and stops on SIGTERM", async () => {
  const server = await startServerProcess(["--port", "0"]);
  try {
    const port = Number(new URL(server.origin).port);
    assert.ok(port > 0 && port < 65536);

    assert.deepEqual(await getJson(`${server.origin}/health`), { status: 200, body: { ok: true } });
    assert.deepEqual(await getError(`${server.origin}/nowhere`), {
      status: 404,
      body: { error: "not_found" },
    });
    assert.deepEqual(await getJson(`${server.origin}/__test/state`), {
      status: 200,
      body: {
        requestCount: 2,
        requests: [
          { method: "GET", path: "/health", status: 200 },
          { method: "GET", path: "/nowhere", status: 404 },
        ],
      },
    });

    const reset = await fetch(`${server.origin}/__test/reset`, { method: "POST" });
    assert.equal(reset.status, 200);
    assert.deepEqual(await getJson(`${server.origin}/__test/state`), {
      status: 200,
      body: { requestCount: 0, requests: [] },
    });
  } finally {
    const { code, signal } = await stopServerProcess(server.child, "SIGTERM");
    assert.equal(signal, null, "exited by itself, not killed by the signal");
    assert.equal(code, 0, `exit code 0 (stderr: ${server.stderr()})`);
  }
});

test("the server listens on the port it is given and stops cleanly on SIGINT", async () => {
  // Find a free port, then ask the server for it explicitly. The probe is
  // stopped as soon as it has printed its line: that too must exit 0.
  const probe = await startServerProcess([]);
  const port = new URL(probe.origin).port;
  assert.deepEqual(await stopServerProcess(probe.child, "SIGTERM"), { code: 0, signal: null });

  const server = await startServerProcess([`--port=${port}`]);
  assert.equal(server.firstLine, `listening on http://127.0.0.1:${port}`);
  assert.equal((await fetch(`${server.origin}/health`)).status, 200);
  const { code } = await stopServerProcess(server.child, "SIGINT");
  assert.equal(code, 0);
});

test("a bad --port is refused with a usage message and exit code 2", async () => {
  const child = spawn(process.execPath, [mainJs, "--port", "70000"], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (c: Buffer) => (out += c.toString()));
  child.stderr.on("data", (c: Buffer) => (err += c.toString()));
  const [code] = (await once(child, "exit")) as [number | null];
  assert.equal(code, 2);
  assert.equal(out, "");
  assert.match(err, /^quorvelin-testserver: invalid port "70000"\nusage: /);
});
