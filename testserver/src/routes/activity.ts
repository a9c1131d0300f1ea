/**
 * Span upload, POST /api/activity: a bearer token, an optional x-device-name,
 * and {"spans": [...]}. Spans are held by (device, start), so a span that grew
 * since its last upload replaces its earlier version. The batch is taken whole
 * or not at all; a span that does not validate is refused with 422 naming its
 * start. Tests script answers, hold uploads unanswered and register tokens
 * under /__test/.
 */
import { requireBearerToken } from "../auth.js";
import { STATUS_CODES, type IncomingMessage } from "node:http";
import { HttpError, readJson, sendJson, type RequestContext, type Route } from "../http.js";
import {
  activitySpanKey,
  snapshotActivity,
  type ActivityFault,
  type ActivitySpan,
  type ActivityState,
  type ServerState,
} from "../state.js";

export const MAX_DEVICE_NAME_BYTES = 64;
/** Room for a full batch of 200 spans with long titles. */
export const ACTIVITY_BODY_LIMIT = 8 * 1024 * 1024;

const TIME_TEXT = /^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;

function timeMs(value: unknown): number | null {
  if (typeof value !== "string" || !TIME_TEXT.test(value)) return null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

/** True when the request carries a bearer token the server accepts (the web session has none here). */
function isAuthorized(ctx: RequestContext): boolean {
  try {
    requireBearerToken(ctx);
    return true;
  } catch {
    return false;
  }
}

/** The device the request comes from: "" without the header; a 400 for a bad one. */
function deviceName(req: IncomingMessage): string {
  const raw = req.headers["x-device-name"];
  if (raw === undefined) return "";
  // Node reads header bytes as Latin-1; the agent sends UTF-8.
  const bytes = Buffer.from(Array.isArray(raw) ? raw.join(", ") : raw, "latin1");
  const name = bytes.toString("utf8");
  if (bytes.length === 0 || bytes.length > MAX_DEVICE_NAME_BYTES || name.trim() !== name || name.includes("\uFFFD")) {
    throw new HttpError(400, "invalid x-device-name");
  }
  return name;
}

class InvalidSpan extends Error {
  constructor(
    readonly details: string,
    readonly start: string | undefined,
  ) {
    super("invalid span");
  }
}

function readSpan(value: unknown, device: string): ActivitySpan {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new InvalidSpan("a span must be an object", undefined);
  }
  const span = value as Record<string, unknown>;
  const start = typeof span.start === "string" ? span.start : undefined;
  for (const key of ["app", "title"] as const) {
    if (typeof span[key] !== "string") throw new InvalidSpan(`${key} must be a string`, start);
  }
  const startMs = timeMs(span.start);
  const endMs = timeMs(span.end);
  if (startMs === null) throw new InvalidSpan("start must be RFC 3339 time text", start);
  if (endMs === null) throw new InvalidSpan("end must be RFC 3339 time text", start);
  if (endMs <= startMs) throw new InvalidSpan("end must be after start", start);
  if (typeof span.idle !== "boolean") throw new InvalidSpan("idle must be a boolean", start);
  return {
    device,
    app: span.app as string,
    title: span.title as string,
    start: span.start as string,
    end: span.end as string,
    idle: span.idle,
  };
}

/** Takes the next scripted answer off the queue, if one is due. */
function nextFault(state: ServerState): ActivityFault | undefined {
  const fault = state.activity.faults[0];
  if (!fault) return undefined;
  fault.times -= 1;
  if (fault.times <= 0) state.activity.faults.shift();
  return fault;
}

function firstStart(body: unknown): string | undefined {
  if (typeof body !== "object" || body === null) return undefined;
  const spans = (body as { spans?: unknown }).spans;
  const first: unknown = Array.isArray(spans) ? spans[0] : undefined;
  if (typeof first !== "object" || first === null) return undefined;
  const start = (first as { start?: unknown }).start;
  return typeof start === "string" ? start : undefined;
}

function sendScripted({ res }: RequestContext, status: number, fault: ActivityFault, body: unknown): void {
  const reply: Record<string, unknown> = {
    error: (STATUS_CODES[status] ?? "scripted failure").toLowerCase(),
  };
  if (status === 429 && fault.retryAfter !== undefined) reply.retryAfter = fault.retryAfter;
  if (status === 422) {
    reply.error = "invalid span";
    const start = fault.start ?? firstStart(body);
    if (start !== undefined) reply.start = start;
  }
  sendJson(res, status, reply);
}

/** What a release does with a held upload: answer it as if it had just come, or close it untaken. */
type Release = "serve" | "drop";

/**
 * Uploads held back on a test's word: each is read whole, then waits for a
 * release. `waiting` counts the held uploads not yet released, whether or not
 * their clients are still there.
 */
interface Hold {
  /** How many of the next uploads are still to be held. */
  left: number;
  waiting: ((release: Release) => void)[];
}

// Kept beside the state's activity, which a reset replaces: a reset forgets
// the hold, and uploads still waiting then are never answered.
const holds = new WeakMap<ActivityState, Hold>();

function holdOf(state: ServerState): Hold {
  let hold = holds.get(state.activity);
  if (!hold) {
    hold = { left: 0, waiting: [] };
    holds.set(state.activity, hold);
  }
  return hold;
}

async function postActivity(ctx: RequestContext): Promise<void> {
  const { req, res, state } = ctx;
  // The body is read before any answer, so no reply leaves a request half-read.
  const body = await readJson(req, ACTIVITY_BODY_LIMIT);
  const hold = holdOf(state);
  if (hold.left > 0) {
    hold.left -= 1;
    const release = await new Promise<Release>((resolve) => hold.waiting.push(resolve));
    if (release === "drop") {
      req.socket.destroy();
      return;
    }
  }
  const fault = nextFault(state);
  if (fault && fault.answer !== "close") {
    sendScripted(ctx, fault.answer, fault, body);
    return;
  }
  if (!isAuthorized(ctx)) throw new HttpError(401, "unauthorized");
  const device = deviceName(req);
  const spans = (body as { spans?: unknown } | null)?.spans;
  if (typeof body !== "object" || body === null || Array.isArray(body) || !Array.isArray(spans)) {
    throw new HttpError(400, "request body must be an object with a spans array");
  }
  let accepted: ActivitySpan[];
  try {
    accepted = spans.map((span) => readSpan(span, device));
  } catch (error) {
    if (!(error instanceof InvalidSpan)) throw error;
    const reply: Record<string, unknown> = { error: error.message, details: error.details };
    if (error.start !== undefined) reply.start = error.start;
    sendJson(res, 422, reply);
    return;
  }
  for (const span of accepted) state.activity.spans.set(activitySpanKey(device, span.start), span);
  state.activity.batches.push(accepted.length);
  if (fault?.answer === "close") {
    // The batch is taken, but the answer is lost on the way.
    req.socket.destroy();
    return;
  }
  sendJson(res, 200, { accepted: accepted.length });
}

function readFault(body: unknown): ActivityFault {
  if (typeof body !== "object" || body === null || Array.isArray(body)) {
    throw new HttpError(400, "a fault must be an object");
  }
  const { answer, times = 1, retryAfter, start } = body as Record<string, unknown>;
  if (answer !== "close" && !(Number.isInteger(answer) && (answer as number) >= 200 && (answer as number) <= 599)) {
    throw new HttpError(400, 'answer must be a status from 200 to 599 or "close"');
  }
  if (!Number.isInteger(times) || (times as number) < 1) {
    throw new HttpError(400, "times must be a positive integer");
  }
  if (start !== undefined && typeof start !== "string") throw new HttpError(400, "start must be a string");
  const fault: ActivityFault = { answer: answer as number | "close", times: times as number };
  if (retryAfter !== undefined) fault.retryAfter = retryAfter;
  if (start !== undefined) fault.start = start;
  return fault;
}

export const activityRoutes: Route[] = [{ method: "POST", path: "/api/activity", handler: postActivity }];

export const activityTestRoutes: Route[] = [
  {
    method: "GET",
    path: "/__test/activity",
    handler: ({ res, state }) => {
      const hold = holdOf(state);
      sendJson(res, 200, { ...snapshotActivity(state), hold: { left: hold.left, waiting: hold.waiting.length } });
    },
  },
  {
    method: "POST",
    path: "/__test/tokens",
    handler: async ({ req, res, state }) => {
      const body = (await readJson(req)) as { token?: unknown } | null;
      const token = body?.token;
      if (typeof token !== "string" || token === "" || /\s/.test(token)) {
        throw new HttpError(400, "token must be a non-empty string without white space");
      }
      state.accessTokens.add(token);
      sendJson(res, 200, { ok: true });
    },
  },
  {
    method: "POST",
    path: "/__test/activity/faults",
    handler: async ({ req, res, state }) => {
      state.activity.faults.push(readFault(await readJson(req)));
      sendJson(res, 200, { ok: true });
    },
  },
  {
    // {"times": n (1 by default)}: the next n uploads are read, then held unanswered.
    method: "POST",
    path: "/__test/activity/hold",
    handler: async ({ req, res, state }) => {
      const body = (await readJson(req)) as { times?: unknown } | null;
      const times = body?.times ?? 1;
      if (!Number.isInteger(times) || (times as number) < 1) {
        throw new HttpError(400, "times must be a positive integer");
      }
      holdOf(state).left = times as number;
      sendJson(res, 200, { ok: true });
    },
  },
  {
    // {"answer": "serve" | "drop"}: every held upload is answered as usual or
    // closed without its batch, and no more are held.
    method: "POST",
    path: "/__test/activity/release",
    handler: async ({ req, res, state }) => {
      const body = (await readJson(req)) as { answer?: unknown } | null;
      const answer = body?.answer;
      if (answer !== "serve" && answer !== "drop") throw new HttpError(400, 'answer must be "serve" or "drop"');
      const hold = holdOf(state);
      const waiting = hold.waiting.splice(0);
      hold.left = 0;
      for (const release of waiting) release(answer);
      sendJson(res, 200, { released: waiting.length });
    },
  },
];
