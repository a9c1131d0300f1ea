/**
 * What the desktop agent asks of the server beside the span upload: the
 * running timer (GET /api/timer), the timer actions (POST /api/timer/start,
 * /stop, /continue), splitting an entry after an absence (POST
 * /api/entries/:id/split) and the project names (GET /api/projects).
 *
 * Tests set the entries and projects, read what the agent sent, and script
 * replies for any API path (odd statuses, bodies that are not JSON or repeat a
 * member, slow answers) under /__test/desktop.
 */
import type { ServerResponse } from "node:http";
import { authenticate } from "../auth.js";
import { HttpError, invalidRequest, readBody, readJsonObject, sendJson, type RequestContext, type Route } from "../http.js";
import type { DesktopCall, DesktopFault, ServerState, TimeEntry } from "../state.js";

const TIME_TEXT = /^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;

function timeMs(value: unknown): number | null {
  if (typeof value !== "string" || !TIME_TEXT.test(value)) return null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

const nowText = () => new Date().toISOString();

function running(state: ServerState): TimeEntry | undefined {
  return state.desktop.entries.find((entry) => entry.stoppedAt === null);
}

function newEntry(state: ServerState, projectId: string | null, startedAt: string): TimeEntry {
  const entry: TimeEntry = { id: String(state.desktop.nextId++), projectId, startedAt, stoppedAt: null };
  state.desktop.entries.push(entry);
  return entry;
}

/** The running entry as GET /api/timer gives it. */
function timerEntry(entry: TimeEntry | undefined): Record<string, unknown> | null {
  return entry ? { id: entry.id, startedAt: entry.startedAt, projectId: entry.projectId } : null;
}

/** Reads an optional JSON object body (an empty body counts as {}) and logs the call. */
async function readCall(ctx: RequestContext): Promise<Record<string, unknown>> {
  const text = (await readBody(ctx.req)).toString("utf8");
  ctx.state.desktop.calls.push({ method: ctx.req.method ?? "", path: ctx.url.pathname, body: text });
  if (text === "") return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw invalidRequest([{ path: "", message: "request body is not valid JSON" }]);
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw invalidRequest([{ path: "", message: "request body must be a JSON object" }]);
  }
  return value as Record<string, unknown>;
}

function conflict(code: string): HttpError {
  return new HttpError(409, code);
}

async function startTimer(ctx: RequestContext): Promise<void> {
  authenticate(ctx);
  const body = await readCall(ctx);
  if (body.projectId !== undefined && body.projectId !== null && typeof body.projectId !== "string") {
    throw invalidRequest([{ path: "projectId", message: "projectId must be a text or null." }]);
  }
  if (running(ctx.state)) throw conflict("timer_running");
  const entry = newEntry(ctx.state, (body.projectId as string | null | undefined) ?? null, nowText());
  sendJson(ctx.res, 200, { entry: { ...entry } });
}

async function stopTimer(ctx: RequestContext): Promise<void> {
  authenticate(ctx);
  const body = await readCall(ctx);
  const entry = running(ctx.state);
  if (!entry) throw conflict("no_running_timer");
  let stoppedAt = nowText();
  if (body.stoppedAt !== undefined) {
    const at = timeMs(body.stoppedAt);
    const start = timeMs(entry.startedAt) ?? 0;
    if (at === null || at < start) {
      throw invalidRequest([{ path: "stoppedAt", message: "stoppedAt must be time text after the entry's start." }]);
    }
    stoppedAt = new Date(at).toISOString();
  }
  entry.stoppedAt = stoppedAt;
  sendJson(ctx.res, 200, { entry: { ...entry } });
}

async function continueTimer(ctx: RequestContext): Promise<void> {
  authenticate(ctx);
  const body = await readCall(ctx);
  if (body.entryId !== undefined && typeof body.entryId !== "string") {
    throw invalidRequest([{ path: "entryId", message: "entryId must be a text." }]);
  }
  if (running(ctx.state)) throw conflict("timer_running");
  const stopped = ctx.state.desktop.entries.filter((entry) => entry.stoppedAt !== null);
  const from =
    body.entryId === undefined ? stopped[stopped.length - 1] : stopped.find((entry) => entry.id === body.entryId);
  if (!from) throw new HttpError(404, "entry_not_found");
  const entry = newEntry(ctx.state, from.projectId, nowText());
  sendJson(ctx.res, 200, { entry: { ...entry } });
}

async function splitEntry(ctx: RequestContext): Promise<void> {
  authenticate(ctx);
  const body = await readCall(ctx);
  const entry = ctx.state.desktop.entries.find((candidate) => candidate.id === ctx.params.id);
  if (!entry) throw new HttpError(404, "entry_not_found");
  const at = timeMs(body.at);
  const start = timeMs(entry.startedAt) ?? 0;
  const end = entry.stoppedAt === null ? Date.now() : (timeMs(entry.stoppedAt) ?? 0);
  if (at === null || at <= start || at >= end) {
    throw invalidRequest([{ path: "at", message: "at must be time text inside the entry." }]);
  }
  const atText = new Date(at).toISOString();
  const second: TimeEntry = { id: String(ctx.state.desktop.nextId++), projectId: entry.projectId, startedAt: atText, stoppedAt: entry.stoppedAt };
  entry.stoppedAt = atText;
  ctx.state.desktop.entries.push(second);
  sendJson(ctx.res, 200, { entries: [{ ...entry }, { ...second }] });
}

export const desktopRoutes: Route[] = [
  {
    method: "GET",
    path: "/api/timer",
    handler: (ctx) => {
      authenticate(ctx);
      sendJson(ctx.res, 200, { entry: timerEntry(running(ctx.state)) });
    },
  },
  { method: "POST", path: "/api/timer/start", handler: startTimer },
  { method: "POST", path: "/api/timer/stop", handler: stopTimer },
  { method: "POST", path: "/api/timer/continue", handler: continueTimer },
  { method: "POST", path: "/api/entries/:id/split", handler: splitEntry },
  {
    method: "GET",
    path: "/api/projects",
    handler: (ctx) => {
      authenticate(ctx);
      sendJson(ctx.res, 200, { projects: ctx.state.desktop.projects.map((project) => ({ ...project })) });
    },
  },
];

/** The scripted reply due for this request, taken off the queue. */
function nextFault(state: ServerState, method: string, path: string): DesktopFault | undefined {
  const faults = state.desktop.faults;
  const index = faults.findIndex((fault) => fault.path === path && (fault.method === undefined || fault.method === method));
  if (index < 0) return undefined;
  const fault = faults[index] as DesktopFault;
  fault.times -= 1;
  if (fault.times <= 0) faults.splice(index, 1);
  return fault;
}

/**
 * Answers the request with a scripted reply when one is due for its method
 * and path: the body is read (and logged) first, then, after the delay, the
 * status and the raw body text are sent. True when it answered.
 */
export async function answerScripted(
  state: ServerState,
  method: string,
  path: string,
  req: RequestContext["req"],
  res: ServerResponse,
): Promise<boolean> {
  if (state.desktop.faults.length === 0) return false;
  const fault = nextFault(state, method, path);
  if (!fault) return false;
  const text = (await readBody(req)).toString("utf8");
  state.desktop.calls.push({ method, path, body: text });
  if (fault.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, fault.delayMs));
  if (res.destroyed) return true;
  res.writeHead(fault.status, {
    "content-type": "application/json; charset=utf-8",
    "content-length": Buffer.byteLength(fault.body),
    "cache-control": "no-store",
  });
  res.end(fault.body);
  return true;
}

function readEntries(value: unknown): TimeEntry[] {
  if (!Array.isArray(value)) throw invalidRequest([{ path: "entries", message: "entries must be a list." }]);
  return value.map((item, i) => {
    const entry = item as Record<string, unknown>;
    const ok =
      typeof entry === "object" &&
      entry !== null &&
      typeof entry.id === "string" &&
      (entry.projectId === null || entry.projectId === undefined || typeof entry.projectId === "string") &&
      typeof entry.startedAt === "string" &&
      (entry.stoppedAt === null || entry.stoppedAt === undefined || typeof entry.stoppedAt === "string");
    if (!ok) throw invalidRequest([{ path: `entries.${i}`, message: "an entry needs id, startedAt, projectId and stoppedAt." }]);
    return {
      id: entry.id as string,
      projectId: (entry.projectId as string | null | undefined) ?? null,
      startedAt: entry.startedAt as string,
      stoppedAt: (entry.stoppedAt as string | null | undefined) ?? null,
    };
  });
}

function readProjects(value: unknown): { id: string; name: string }[] {
  const ok =
    Array.isArray(value) &&
    value.every((p) => typeof p === "object" && p !== null && typeof p.id === "string" && typeof p.name === "string");
  if (!ok) throw invalidRequest([{ path: "projects", message: "projects must be a list of {id, name}." }]);
  return (value as { id: string; name: string }[]).map(({ id, name }) => ({ id, name }));
}

function readDesktopFault(body: Record<string, unknown>): DesktopFault {
  const { method, path, status, body: text = "", times = 1, delayMs = 0 } = body;
  if (typeof path !== "string" || !path.startsWith("/api/")) {
    throw invalidRequest([{ path: "path", message: "path must be an API path." }]);
  }
  if (method !== undefined && typeof method !== "string") throw invalidRequest([{ path: "method", message: "method must be a text." }]);
  if (!Number.isInteger(status) || (status as number) < 200 || (status as number) > 599) {
    throw invalidRequest([{ path: "status", message: "status must be from 200 to 599." }]);
  }
  if (typeof text !== "string") throw invalidRequest([{ path: "body", message: "body must be the reply's text." }]);
  if (!Number.isInteger(times) || (times as number) < 1) throw invalidRequest([{ path: "times", message: "times must be a positive integer." }]);
  if (!Number.isInteger(delayMs) || (delayMs as number) < 0) throw invalidRequest([{ path: "delayMs", message: "delayMs must be a whole number of milliseconds." }]);
  const fault: DesktopFault = { path, status: status as number, body: text, times: times as number, delayMs: delayMs as number };
  if (method !== undefined) fault.method = method;
  return fault;
}

function snapshot(state: ServerState): Record<string, unknown> {
  const desktop = state.desktop;
  return {
    entries: desktop.entries.map((entry) => ({ ...entry })),
    projects: desktop.projects.map((project) => ({ ...project })),
    calls: desktop.calls.map((call: DesktopCall) => ({ ...call })),
    faults: desktop.faults.map((fault) => ({ ...fault })),
  };
}

export const desktopTestRoutes: Route[] = [
  {
    method: "GET",
    path: "/__test/desktop",
    handler: ({ res, state }) => sendJson(res, 200, snapshot(state)),
  },
  {
    // {"entries"?: [...], "projects"?: [...]}: replaces what is given.
    method: "PUT",
    path: "/__test/desktop",
    handler: async ({ req, res, state }) => {
      const body = await readJsonObject(req);
      if (body.entries !== undefined) state.desktop.entries = readEntries(body.entries);
      if (body.projects !== undefined) state.desktop.projects = readProjects(body.projects);
      sendJson(res, 200, snapshot(state));
    },
  },
  {
    // {"path", "method"?, "status", "body"?, "times"?, "delayMs"?}: the next replies for that path.
    method: "POST",
    path: "/__test/desktop/faults",
    handler: async ({ req, res, state }) => {
      state.desktop.faults.push(readDesktopFault(await readJsonObject(req)));
      sendJson(res, 200, { ok: true });
    },
  },
  {
    // {"idleThresholdMinutes"?, "nudgeAfterMinutes"?}: any JSON values, so tests can hand the agent odd ones.
    method: "PATCH",
    path: "/__test/desktop/settings",
    handler: async ({ req, res, state }) => {
      const body = await readJsonObject(req);
      const settings = state.account.settings as unknown as Record<string, unknown>;
      for (const key of ["idleThresholdMinutes", "nudgeAfterMinutes"]) {
        if (body[key] !== undefined) settings[key] = body[key];
      }
      sendJson(res, 200, { settings: { ...settings } });
    },
  },
];
