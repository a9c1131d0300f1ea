/**
 * What the desktop agent's tests script beside the work data: the timer's
 * entries and the projects in one step, the calls the timer routes received,
 * scripted replies for any API path (odd statuses, bodies that are not JSON or
 * repeat a member, slow answers), and prompt thresholds the settings API would
 * refuse, all under /__test/desktop.
 */
import type { ServerResponse } from "node:http";
import { invalidRequest, readBody, readJsonObject, sendJson, type RequestContext, type Route } from "../http.js";
import type { DesktopFault, ServerState } from "../state.js";
import { broadcastTimer, saveEntry, table } from "./work.js";
import { readProjects } from "./workTest.js";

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

/**
 * Replaces the timer's entries with `value`: [{id, startedAt, projectId?,
 * stoppedAt?}], at most one of them running (without stoppedAt).
 */
function putEntries(state: ServerState, value: unknown): void {
  if (!Array.isArray(value)) throw invalidRequest([{ path: "entries", message: "entries must be a list." }]);
  const entries = value.map((item, i) => {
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
      startedAt: entry.startedAt as string,
      stoppedAt: (entry.stoppedAt as string | null | undefined) ?? null,
      projectId: (entry.projectId as string | null | undefined) ?? null,
      taskId: null,
      description: "",
    };
  });
  const running = entries.filter((entry) => entry.stoppedAt === null);
  if (running.length > 1) throw invalidRequest([{ path: "entries", message: "at most one entry may be running." }]);
  const work = state.work;
  work.tables.set("entries", new Map());
  for (const entry of entries) saveEntry(work, entry);
  work.runningId = running[0]?.id ?? null;
  broadcastTimer(state);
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
  return {
    entries: [...table(state.work, "entries").values()].map((entry) => ({ ...entry })),
    projects: state.work.projects.map((project) => ({ ...project })),
    calls: state.desktop.calls.map((call) => ({ ...call })),
    faults: state.desktop.faults.map((fault) => ({ ...fault })),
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
      const projects = body.projects === undefined ? undefined : readProjects(body.projects);
      if (projects === null) throw invalidRequest([{ path: "projects", message: "projects must be a list of {id, name}." }]);
      if (body.entries !== undefined) putEntries(state, body.entries);
      if (projects !== undefined) state.work.projects = projects;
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
