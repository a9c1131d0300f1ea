/** The stand-in server's in-memory state: one object, reset in place by the test routes. */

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

export interface ServerState {
  /** Requests answered since start or the last reset, test routes (/__test/) excluded. */
  requestCount: number;
  /** The most recent of those requests, oldest first, at most REQUEST_LOG_LIMIT. */
  requests: LoggedRequest[];
  /** The one signed-in account. */
  account: Account;
  /** Bearer tokens the API accepts; any other bearer token is answered with 401. */
  accessTokens: Set<string>;
  /** What /api/updates/... answers: a status of its own, else the release manifest, else 204. */
  updates: { status: number | null; release: unknown };
  /** Files served under /packages/:name; `cutAt` ends the connection after that many bytes. */
  packages: Map<string, { bytes: Buffer; cutAt: number | null }>;
  /** Crash reports posted to the crash-report endpoint, oldest first. */
  crashReports: { contentType: string; body: string }[];
}

export const REQUEST_LOG_LIMIT = 500;

function createAccount(): Account {
  return {
    user: { id: "user-1", email: "ada@example.com", timezone: "UTC", timezoneSource: "auto" },
    actor: { id: "actor-1", kind: "human", name: "Ada" },
    settings: { weeklyTargetHours: 40, idleThresholdMinutes: 10, nudgeAfterMinutes: 20 },
  };
}

export function createState(): ServerState {
  return {
    requestCount: 0,
    requests: [],
    account: createAccount(),
    accessTokens: new Set(),
    updates: { status: null, release: null },
    packages: new Map(),
    crashReports: [],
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
