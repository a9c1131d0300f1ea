/**
 * The account's one timer: read, start, stop, continue, and the event stream
 * that tells every open page about each change, beginning with the state at
 * connection time.
 */
import { authenticate } from "../auth.js";
import { HttpError, invalidRequest, readBody, sendJson, type ErrorDetail, type Route } from "../http.js";
import type { ServerState } from "../state.js";
import {
  broadcastTimer,
  newId,
  runningEntry,
  saveEntry,
  table,
  timerEventText,
  timerStreams,
  type Entry,
  type WorkData,
} from "./work.js";

const INSTANT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$/;

/** Milliseconds as RFC 3339 UTC text. */
function iso(ms: number): string {
  return new Date(ms).toISOString();
}

/** The body as an object; an empty body counts as {}. */
async function optionalObject(ctx: Parameters<Route["handler"]>[0]): Promise<Record<string, unknown>> {
  const raw = await readBody(ctx.req);
  if (raw.length === 0) return {};
  let value: unknown;
  try {
    value = JSON.parse(raw.toString("utf8"));
  } catch {
    throw invalidRequest([{ path: "", message: "request body is not valid JSON" }]);
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw invalidRequest([{ path: "", message: "request body must be a JSON object" }]);
  }
  return value as Record<string, unknown>;
}

function textField(body: Record<string, unknown>, key: string, details: ErrorDetail[]): string | null {
  const value = body[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== "string" || value.trim() === "") {
    details.push({ path: key, message: `${key} must be non-empty text.` });
    return null;
  }
  return value;
}

function startEntry(state: ServerState, projectId: string | null, taskId: string | null): Entry {
  const work = state.work;
  const entry = saveEntry(work, {
    id: newId(),
    startedAt: iso(Date.now()),
    stoppedAt: null,
    projectId,
    taskId,
    description: "",
  });
  work.runningId = entry.id;
  broadcastTimer(state);
  return entry;
}

function requireIdle(work: WorkData): void {
  if (work.runningId !== null) throw new HttpError(409, "timer_running");
}

/** The stopped entry that continue resumes by default: the one stopped last. */
function lastStopped(work: WorkData): Entry | null {
  let last: Entry | null = null;
  for (const row of table(work, "entries").values()) {
    const entry = row as Entry;
    if (entry.stoppedAt === null) continue;
    if (last === null || entry.stoppedAt >= (last.stoppedAt ?? "")) last = entry;
  }
  return last;
}

export const timerRoutes: Route[] = [
  {
    method: "GET",
    path: "/api/timer",
    handler: (ctx) => {
      authenticate(ctx);
      sendJson(ctx.res, 200, { entry: runningEntry(ctx.state.work) });
    },
  },
  {
    // {} | {projectId} | {projectId, taskId} | {projectId, taskName}: a task
    // named but not found in the project is created.
    method: "POST",
    path: "/api/timer/start",
    handler: async (ctx) => {
      authenticate(ctx);
      const body = await optionalObject(ctx);
      const work = ctx.state.work;
      const details: ErrorDetail[] = [];
      const projectId = textField(body, "projectId", details);
      const taskId = textField(body, "taskId", details);
      const taskName = textField(body, "taskName", details);
      if (projectId !== null && !work.projects.some((p) => p.id === projectId && !p.archived)) {
        details.push({ path: "projectId", message: "Unknown project." });
      }
      if ((taskId !== null || taskName !== null) && projectId === null) {
        details.push({ path: "projectId", message: "A task needs a project." });
      }
      if (taskId !== null && taskName !== null) {
        details.push({ path: "taskName", message: "Give taskId or taskName, not both." });
      }
      if (taskId !== null && !work.tasks.some((t) => t.id === taskId && t.projectId === projectId)) {
        details.push({ path: "taskId", message: "Unknown task." });
      }
      if (details.length > 0) throw invalidRequest(details);
      requireIdle(work);
      let task = taskId;
      if (taskName !== null && projectId !== null) {
        const name = taskName.trim();
        const found = work.tasks.find((t) => t.projectId === projectId && t.name.toLowerCase() === name.toLowerCase());
        if (found) {
          task = found.id;
        } else {
          task = newId();
          work.tasks.push({ id: task, projectId, name });
        }
      }
      sendJson(ctx.res, 200, { entry: startEntry(ctx.state, projectId, task) });
    },
  },
  {
    // {} or {stoppedAt}: ends the running entry, at that instant or now.
    method: "POST",
    path: "/api/timer/stop",
    handler: async (ctx) => {
      authenticate(ctx);
      const body = await optionalObject(ctx);
      const work = ctx.state.work;
      const running = runningEntry(work);
      let stoppedAt = iso(Date.now());
      if (body.stoppedAt !== undefined) {
        const text = body.stoppedAt;
        if (typeof text !== "string" || !INSTANT.test(text) || Number.isNaN(Date.parse(text))) {
          throw invalidRequest([{ path: "stoppedAt", message: "stoppedAt must be an RFC 3339 instant." }]);
        }
        stoppedAt = iso(Date.parse(text));
      }
      if (running === null) throw new HttpError(409, "no_running_timer");
      if (Date.parse(stoppedAt) < Date.parse(running.startedAt)) {
        throw invalidRequest([{ path: "stoppedAt", message: "stoppedAt is before the entry started." }]);
      }
      const entry = saveEntry(work, { ...running, stoppedAt });
      work.runningId = null;
      broadcastTimer(ctx.state);
      sendJson(ctx.res, 200, { entry });
    },
  },
  {
    // {} or {entryId}: a new entry with the project and task of that entry, or of the one stopped last.
    method: "POST",
    path: "/api/timer/continue",
    handler: async (ctx) => {
      authenticate(ctx);
      const body = await optionalObject(ctx);
      const work = ctx.state.work;
      const details: ErrorDetail[] = [];
      const entryId = textField(body, "entryId", details);
      if (details.length > 0) throw invalidRequest(details);
      requireIdle(work);
      const source = entryId === null ? lastStopped(work) : ((table(work, "entries").get(entryId) as Entry | undefined) ?? null);
      if (source === null) throw new HttpError(entryId === null ? 409 : 404, entryId === null ? "nothing_to_continue" : "not_found");
      sendJson(ctx.res, 200, { entry: startEntry(ctx.state, source.projectId, source.taskId) });
    },
  },
  {
    // Server-sent events named "timer", each {"entry": …}; the first tells the state now.
    method: "GET",
    path: "/api/timer/events",
    handler: (ctx) => {
      authenticate(ctx);
      const { res, state } = ctx;
      res.writeHead(200, {
        "content-type": "text/event-stream; charset=utf-8",
        "cache-control": "no-store",
        connection: "keep-alive",
      });
      res.flushHeaders();
      const streams = timerStreams(state);
      streams.add(res);
      res.on("close", () => streams.delete(res));
      res.write(timerEventText(runningEntry(state.work)));
    },
  },
];
