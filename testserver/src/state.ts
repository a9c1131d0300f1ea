/** The stand-in server's in-memory state: one object, reset in place by the test routes. */

export interface LoggedRequest {
  method: string;
  path: string;
  status: number;
}

export interface ServerState {
  /** Requests answered since start or the last reset, test routes (/__test/) excluded. */
  requestCount: number;
  /** The most recent of those requests, oldest first, at most REQUEST_LOG_LIMIT. */
  requests: LoggedRequest[];
}

export const REQUEST_LOG_LIMIT = 500;

export function createState(): ServerState {
  return { requestCount: 0, requests: [] };
}

/** Empties the state in place, so every holder of the object sees the reset. */
export function resetState(state: ServerState): void {
  const fresh = createState();
  state.requestCount = fresh.requestCount;
  state.requests = fresh.requests;
}

export function recordRequest(state: ServerState, entry: LoggedRequest): void {
  state.requestCount += 1;
  state.requests.push(entry);
  if (state.requests.length > REQUEST_LOG_LIMIT) {
    state.requests.splice(0, state.requests.length - REQUEST_LOG_LIMIT);
  }
}

/** A JSON-ready copy of the state, for GET /__test/state. */
export function snapshotState(state: ServerState): ServerState {
  return { requestCount: state.requestCount, requests: state.requests.map((r) => ({ ...r })) };
}
