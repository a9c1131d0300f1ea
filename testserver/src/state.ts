/** The stand-in server's in-memory state: one object, reset in place by the test routes. */
import { createWorkData, type WorkData } from "./routes/work.js";

export interface LoggedRequest {
  method: string;
  path: string;
  status: number;
}

export type TimezoneSource = "auto" | "chosen";

export interface Account {
  user: { id: string; email: string; timezone: string; timezoneSource: TimezoneSource };
  actor: { id: string; kind: string; name: string };
  /** The account's settings as GET /api/settings gives them. */
  settings: {
    weeklyTargetHours: number;
    idleThresholdMinutes: number;
    nudgeAfterMinutes: number;
  };
}

/** One span as the server holds it: the latest version received for its (device, start). */
export interface ActivitySpan {
  device: string;
  app: string;
  title: string;
  start: string;
  end: string;
  idle: boolean;
}

/**
 * A scripted answer of POST /api/activity for the next `times` requests: a
 * status (with "retryAfter" for 429 and a named "start" for 422), or "close":
 * take the batch, then drop the connection without answering.
 */
export interface ActivityFault {
  answer: number | "close";
  times: number;
  /** Any JSON value, so tests can hand the agent odd ones. */
  retryAfter?: unknown;
  start?: string;
}

export interface ActivityState {
  /** Keyed by activitySpanKey(device, start). */
  spans: Map<string, ActivitySpan>;
  /** The number of spans in each accepted upload, oldest first. */
  batches: number[];
  faults: ActivityFault[];
}

export interface ServerState {
  /** Requests answered since start or the last reset, test routes (/__test/) excluded. */
  requestCount: number;
  /** The most recent of those requests, oldest first, at most REQUEST_LOG_LIMIT. */
  requests: LoggedRequest[];
  /** The one signed-in account. */
  account: Account;
  /** Bearer tokens that tests register; the OAuth side's own tokens are accepted too. */
  accessTokens: Set<string>;
  activity: ActivityState;
  /** Grants, codes and tokens of the OAuth side, and its scripted failures. */
  oauth: OAuthState;
  /** Projects, tasks, entries, the timer and the sync log. */
  work: WorkData;
  /** What /api/updates/... answers: a status of its own, else the release manifest, else 204. */
  updates: { status: number | null; release: unknown };
  /** Files served under /packages/:name; `cutAt` ends the connection after that many bytes. */
  packages: Map<string, { bytes: Buffer; cutAt: number | null }>;
  /** Crash reports posted to the crash-report endpoint, oldest first. */
  crashReports: { contentType: string; body: string }[];
  /** What the desktop agent's tests read and script: the timer calls received, and scripted replies. */
  desktop: DesktopState;
}

/** A timer call received (or a request given a scripted reply), with its body text. */
export interface DesktopCall {
  method: string;
  path: string;
  body: string;
}

/** A scripted reply for the next `times` requests to `path` (and `method`, when given). */
export interface DesktopFault {
  method?: string;
  path: string;
  status: number;
  /** Sent as it is: it need not be JSON. */
  body: string;
  times: number;
  delayMs: number;
}

export interface DesktopState {
  calls: DesktopCall[];
  faults: DesktopFault[];
}

export function activitySpanKey(device: string, start: string): string {
  return JSON.stringify([device, start]);
}

export const REQUEST_LOG_LIMIT = 500;

function createAccount(): Account {
  return {
    user: { id: "user-1", email: "ada@example.com", timezone: "UTC", timezoneSource: "auto" },
    actor: { id: "actor-1", kind: "human", name: "Ada" },
    settings: { weeklyTargetHours: 40, idleThresholdMinutes: 10, nudgeAfterMinutes: 20 },
  };
}

/** One authorization: the client it was given to and its current tokens. */
export interface OAuthGrant {
  id: number;
  clientId: string;
  resource: string;
  /** The one refresh token that is valid now; each refresh replaces it. */
  refreshToken: string;
  revoked: boolean;
}

export interface OAuthCode {
  clientId: string;
  redirectUri: string;
  codeChallenge: string;
  resource: string;
  /** Unix milliseconds. */
  expiresAt: number;
}

export interface OAuthAccessToken {
  grantId: number;
  /** Unix milliseconds. */
  expiresAt: number;
}

/** The query of the last authorization request, for tests to inspect. */
export type OAuthAuthorization = Record<string, string>;

export interface OAuthState {
  nextGrantId: number;
  grants: Map<number, OAuthGrant>;
  codes: Map<string, OAuthCode>;
  accessTokens: Map<string, OAuthAccessToken>;
  /** Lifetime of new access tokens, in seconds (the token reply's expires_in). */
  accessTokenLifetime: number;
  /** Status for the server's own authorization-server document; null serves it. */
  metadataStatus: number | null;
  /** Status for the document under /issuer/; null serves it. */
  issuerMetadataStatus: number | null;
  /** Answers the next token request with this error instead. */
  tokenError: { status: number; error: string } | null;
  /** The next this many authorized API calls are refused with 401. */
  rejectApiCalls: number;
  lastAuthorization: OAuthAuthorization | null;
  /** The x-device-name header of the last authorized API call, if any. */
  lastDeviceName: string | null;
}

export function createOAuthState(): OAuthState {
  return {
    nextGrantId: 1,
    grants: new Map(),
    codes: new Map(),
    accessTokens: new Map(),
    accessTokenLifetime: 3600,
    metadataStatus: null,
    issuerMetadataStatus: null,
    tokenError: null,
    rejectApiCalls: 0,
    lastAuthorization: null,
    lastDeviceName: null,
  };
}

export function createState(): ServerState {
  return {
    requestCount: 0,
    requests: [],
    account: createAccount(),
    accessTokens: new Set(),
    activity: { spans: new Map(), batches: [], faults: [] },
    oauth: createOAuthState(),
    work: createWorkData(),
    updates: { status: null, release: null },
    packages: new Map(),
    crashReports: [],
    desktop: { calls: [], faults: [] },
  };
}

/** Empties the state in place, so every holder of the object sees the reset. */
export function resetState(state: ServerState): void {
  Object.assign(state, createState());
}

export function recordRequest(state: ServerState, entry: LoggedRequest): void {
  state.requestCount += 1;
  state.requests.push(entry);
  if (state.requests.length > REQUEST_LOG_LIMIT) {
    state.requests.splice(0, state.requests.length - REQUEST_LOG_LIMIT);
  }
}

/** A JSON-ready copy of the request log, for GET /__test/state. */
export function snapshotState(state: ServerState): Pick<ServerState, "requestCount" | "requests"> {
  return { requestCount: state.requestCount, requests: state.requests.map((r) => ({ ...r })) };
}

export interface ActivitySnapshot {
  /** Held spans ordered by device, then start (byte order). */
  spans: ActivitySpan[];
  batches: number[];
  faults: ActivityFault[];
}

const byteOrder = (a: string, b: string) => Buffer.compare(Buffer.from(a), Buffer.from(b));

/** A JSON-ready copy of what the span upload holds, for GET /__test/activity. Tokens are never listed. */
export function snapshotActivity(state: ServerState): ActivitySnapshot {
  const spans = [...state.activity.spans.values()]
    .map((span) => ({ ...span }))
    .sort((a, b) => byteOrder(a.device, b.device) || byteOrder(a.start, b.start));
  return {
    spans,
    batches: [...state.activity.batches],
    faults: state.activity.faults.map((fault) => ({ ...fault })),
  };
}
