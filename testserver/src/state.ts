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

export interface ServerState {
  /** Requests answered since start or the last reset, test routes (/__test/) excluded. */
  requestCount: number;
  /** The most recent of those requests, oldest first, at most REQUEST_LOG_LIMIT. */
  requests: LoggedRequest[];
  /** The one signed-in account. */
  account: Account;
  /** Bearer tokens the API accepts; any other bearer token is answered with 401. */
  accessTokens: Set<string>;
  /** Projects, tasks, entries, the timer and the sync log. */
  work: WorkData;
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
  return { requestCount: 0, requests: [], account: createAccount(), accessTokens: new Set(), work: createWorkData() };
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
