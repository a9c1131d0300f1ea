/**
 * The account's one timer, as the page and the desktop agent both use it:
 * read, start, stop, continue, the split of an entry after an absence, and
 * the event stream that tells every open page about each change, beginning
 * with the state at connection time. The bodies of the actions are kept in
 * the call log that the agent's tests read (GET /__test/desktop).
 */
import { authenticate } from "../auth.js";
import {
  HttpError,
  invalidRequest,
  parseJsonObject,
  readBody,
  sendJson,
  type ErrorDetail,
  type RequestContext,
  type Route,
} from "../http.js";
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

const INSTANT = /^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;

/** The milliseconds of an RFC 3339 instant; null for anything else. */
export function instantMs(value: unknown): number | null {
  if (typeof value !== "string" || !INSTANT.test(value)) return null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

/** Milliseconds as RFC 3339 UTC text. */
function iso(ms: number): string {
  return new Date(ms).toISOString();
}

/**
 * The optional text members `keys` of `body`, null where absent or null; a
 * detail for each one that is there but not non-empty text.
 */
function textFields<K extends string>(
  body: Record<string, unknown>,
  keys: readonly K[],
  details: ErrorDetail[],
): Record<K, string | null> {
  const fields = {} as Record<K, string | null>;
  for (const key of keys) {
    const value = body[key];
    fields[key] = null;
    if (value === undefined || value === null) continue;
    if (typeof value !== "string" || value.trim() === "") {
      details.push({ path: key, message: `${key} must be non-empty text.` });
    } else {
      fields[key] = value;
    }
  }
  return fields;
}

/**
 * A POST route of the timer: the caller is authenticated, then the body (an
 * empty one counts as {}) is logged and must be a JSON object.
 */
function action(path: string, run: (ctx: RequestContext, body: Record<string, unknown>) => void): Route {
  return {
    method: "POST",
    path,
    handler: async (ctx) => {
      authenticate(ctx);
      const raw = await readBody(ctx.req);
      ctx.state.desktop.calls.push({ method: "POST", path: ctx.url.pathname, body: raw.toString("utf8") });
      run(ctx, raw.length === 0 ? {} : parseJsonObject(raw));
    },
  };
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

function entryById(work: WorkData, id: string): Entry | null {
  return (table(work, "entries").get(id) as Entry | undefined) ?? null;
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
  // {} | {projectId} | {projectId, taskId} | {projectId, taskName}: a task
  // named but not found in the project is created.
  action("/api/timer/start", (ctx, body) => {
    const work = ctx.state.work;
    const details: ErrorDetail[] = [];
    const { projectId, taskId, taskName } = textFields(body, ["projectId", "taskId", "taskName"], details);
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
  }),
  // {} or {stoppedAt}: ends the running entry, at that instant or now.
  action("/api/timer/stop", (ctx, body) => {
    const work = ctx.state.work;
    const running = runningEntry(work);
    let stoppedAt = iso(Date.now());
    if (body.stoppedAt !== undefined) {
      const ms = instantMs(body.stoppedAt);
      if (ms === null) throw invalidRequest([{ path: "stoppedAt", message: "stoppedAt must be an RFC 3339 instant." }]);
      stoppedAt = iso(ms);
    }
    if (running === null) throw new HttpError(409, "no_running_timer");
    if (Date.parse(stoppedAt) < Date.parse(running.startedAt)) {
      throw invalidRequest([{ path: "stoppedAt", message: "stoppedAt is before the entry started." }]);
    }
    const entry = saveEntry(work, { ...running, stoppedAt });
    work.runningId = null;
    broadcastTimer(ctx.state);
    sendJson(ctx.res, 200, { entry });
  }),
  // {} or {entryId}: a new entry with the project and task of that entry, or of the one stopped last.
  action("/api/timer/continue", (ctx, body) => {
    const work = ctx.state.work;
    const details: ErrorDetail[] = [];
    const { entryId } = textFields(body, ["entryId"], details);
    if (details.length > 0) throw invalidRequest(details);
    requireIdle(work);
    const source = entryId === null ? lastStopped(work) : entryById(work, entryId);
    if (source === null) throw new HttpError(entryId === null ? 409 : 404, entryId === null ? "nothing_to_continue" : "not_found");
    sendJson(ctx.res, 200, { entry: startEntry(ctx.state, source.projectId, source.taskId) });
  }),
  // {at}: cuts the entry in two at that instant, strictly inside it (before
  // now, for the running entry). The second part is a new entry with the same
  // project, task and description, running when the entry was.
  action("/api/entries/:id/split", (ctx, body) => {
    const work = ctx.state.work;
    const entry = entryById(work, ctx.params.id ?? "");
    if (entry === null) throw new HttpError(404, "not_found");
    const at = instantMs(body.at);
    const start = instantMs(entry.startedAt) ?? 0;
    const end = entry.stoppedAt === null ? Date.now() : (instantMs(entry.stoppedAt) ?? 0);
    if (at === null || at <= start || at >= end) {
      throw invalidRequest([{ path: "at", message: "at must be an RFC 3339 instant inside the entry." }]);
    }
    const first = saveEntry(work, { ...entry, stoppedAt: iso(at) });
    const second = saveEntry(work, { ...entry, id: newId(), startedAt: iso(at) });
    if (work.runningId === entry.id) {
      work.runningId = second.id;
      broadcastTimer(ctx.state);
    }
    sendJson(ctx.res, 200, { entries: [first, second] });
  }),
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
