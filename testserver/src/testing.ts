/**
 * Set-up shared by the test files: the server in process on a free port with
 * its own state, JSON calls to it, and the server as a separate process the
 * way the C++ tests start it.
 */
import assert from "node:assert/strict";
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { once } from "node:events";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, beforeEach } from "node:test";
import { fileURLToPath } from "node:url";
import { createServer, type RunningServer, type ServerOptions } from "./server.js";
import { createState, resetState, type ServerState } from "./state.js";

export interface Reply {
  status: number;
  headers: Headers;
  text: string;
  /** The body read as JSON; null when it is empty. */
  body: Record<string, any>;
}

/**
 * Sends a request and reads the whole reply. An object body goes as JSON, a
 * text body as it is; either comes with content-type application/json.
 */
export async function call(
  origin: string,
  method: string,
  path: string,
  body?: unknown,
  headers: Record<string, string> = {},
): Promise<Reply> {
  const response = await fetch(`${origin}${path}`, {
    method,
    headers: body === undefined ? headers : { "content-type": "application/json", ...headers },
    body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, headers: response.headers, text, body: text === "" ? null : JSON.parse(text) };
}

export interface TestServer {
  /** The server's state; tests may read and change it directly. */
  readonly state: ServerState;
  /** The running server's origin, e.g. http://127.0.0.1:41234, and its port; there once the suite has started. */
  readonly origin: string;
  readonly port: number;
  /** `call` against this server. */
  call(method: string, path: string, body?: unknown, headers?: Record<string, string>): Promise<Reply>;
}

/**
 * Registers the hooks of the enclosing suite (or file): a server on fresh
 * state starts before its tests and closes after them, and, unless `reset` is
 * false, the state is reset before each test. A suite's own beforeEach hooks
 * registered after this call run after the reset.
 */
export function useTestServer(options: ServerOptions & { reset?: boolean } = {}): TestServer {
  const { reset = true, ...serverOptions } = options;
  const state = createState();
  let running: RunningServer | undefined;
  const started = (): RunningServer => {
    assert.ok(running, "the test server is not started yet");
    return running;
  };
  const server: TestServer = {
    state,
    get origin() {
      return started().origin;
    },
    get port() {
      return started().port;
    },
    call: (method, path, body, headers) => call(server.origin, method, path, body, headers),
  };
  before(async () => {
    running = await createServer(state, serverOptions);
  });
  after(async () => {
    await running?.close();
  });
  if (reset) beforeEach(() => resetState(state));
  return server;
}

export const mainJs = join(dirname(fileURLToPath(import.meta.url)), "main.js");

export interface ServerProcess {
  child: ChildProcessWithoutNullStreams;
  firstLine: string;
  origin: string;
  /** What the process wrote to stderr so far. */
  stderr: () => string;
}

/**
 * Starts `node dist/main.js ARGS` and waits for its first line, which must be
 * "listening on http://127.0.0.1:PORT" (https:// when `https` is set).
 */
export async function startServerProcess(args: string[], { https = false } = {}): Promise<ServerProcess> {
  const child = spawn(process.execPath, [mainJs, ...args], { stdio: ["pipe", "pipe", "pipe"] });
  let err = "";
  child.stderr.on("data", (chunk: Buffer) => (err += chunk.toString()));
  const lines = createInterface({ input: child.stdout });
  const exited = once(child, "exit").then(([code]) => {
    throw new Error(`server exited (${String(code)}) before its first line: ${err}`);
  });
  const timeout = new Promise<never>((_, reject) =>
    setTimeout(() => reject(new Error("no first line within 10 s")), 10_000).unref(),
  );
  const [firstLine] = (await Promise.race([once(lines, "line"), exited, timeout])) as [string];
  exited.catch(() => {});
  const scheme = https ? "https" : "http";
  const match = new RegExp(`^listening on (${scheme}://127\\.0\\.0\\.1:(\\d+))$`).exec(firstLine);
  assert.ok(match, `unexpected first line: ${JSON.stringify(firstLine)}`);
  return { child, firstLine, origin: match[1] ?? "", stderr: () => err };
}

/** Sends `signal` and waits for the process to end; gives its exit code and the signal that ended it. */
export async function stopServerProcess(child: ChildProcessWithoutNullStreams, signal: NodeJS.Signals) {
  const exit = once(child, "exit") as Promise<[number | null, NodeJS.Signals | null]>;
  child.kill(signal);
  const [code, sig] = await exit;
  return { code, signal: sig };
}
