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
  /** Grants, codes and tokens of the OAuth side, and its scripted failures. */
  oauth: OAuthState;
}

export const REQUEST_LOG_LIMIT = 500;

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
  return { requestCount: 0, requests: [], oauth: createOAuthState() };
}

/** Empties the state in place, so every holder of the object sees the reset. */
export function resetState(state: ServerState): void {
  const fresh = createState();
  state.requestCount = fresh.requestCount;
  state.requests = fresh.requests;
  state.oauth = fresh.oauth;
}

export function recordRequest(state: ServerState, entry: LoggedRequest): void {
  state.requestCount += 1;
  state.requests.push(entry);
  if (state.requests.length > REQUEST_LOG_LIMIT) {
    state.requests.splice(0, state.requests.length - REQUEST_LOG_LIMIT);
  }
}

/** A JSON-ready copy of the state, for GET /__test/state. */
export function snapshotState(state: ServerState): Pick<ServerState, "requestCount" | "requests"> {
  return { requestCount: state.requestCount, requests: state.requests.map((r) => ({ ...r })) };
}
