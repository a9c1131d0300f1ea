/**
 * The OAuth side of the stand-in server: protected-resource and
 * authorization-server metadata, an authorize endpoint that consents at once,
 * a token endpoint (authorization code with PKCE S256, refresh with rotation),
 * bearer checks for the API routes, and /__test/oauth to script failures.
 *
 * Endpoints are named on the origin the client asked for (its Host header),
 * so the metadata under /issuer/ reached as http://localhost:PORT is a second
 * origin of the same server.
 */
import { createHash, randomBytes } from "node:crypto";
import type { IncomingMessage } from "node:http";
import { HttpError, readBody, readJson, sendJson, type RequestContext, type Route } from "../http.js";
import type { OAuthGrant, OAuthState } from "../state.js";

export const CODE_LIFETIME_MS = 60_000;
export const ISSUER_PREFIX = "/issuer";
const SCOPES_SUPPORTED = ["openid", "profile", "email", "offline_access"];

function requestOrigin(req: IncomingMessage): string {
  return `http://${req.headers.host ?? "127.0.0.1"}`;
}

function newSecret(): string {
  return randomBytes(24).toString("base64url");
}

function authorizationServerDocument(issuer: string) {
  return {
    issuer,
    authorization_endpoint: `${issuer}/oauth/authorize`,
    token_endpoint: `${issuer}/oauth/token`,
    response_types_supported: ["code"],
    grant_types_supported: ["authorization_code", "refresh_token"],
    code_challenge_methods_supported: ["S256"],
    token_endpoint_auth_methods_supported: ["none"],
    scopes_supported: SCOPES_SUPPORTED,
  };
}

/** The redirect URIs a desktop client may use: http on the IPv4 loopback address. */
function isLoopbackRedirect(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === "http:" && url.hostname === "127.0.0.1" && url.port !== "" && url.hash === "";
  } catch {
    return false;
  }
}

/** RFC 7636: 43 to 128 unreserved characters. */
function isVerifier(text: string): boolean {
  return /^[A-Za-z0-9._~-]{43,128}$/.test(text);
}

function s256(verifier: string): string {
  return createHash("sha256").update(verifier, "ascii").digest("base64url");
}

function tokenFailure(status: number, error: string): never {
  throw new HttpError(status, error);
}

/** Issues an access token for the grant and a new refresh token, which replaces the grant's old one. */
function issueTokens(oauth: OAuthState, grant: OAuthGrant) {
  const accessToken = newSecret();
  oauth.accessTokens.set(accessToken, {
    grantId: grant.id,
    expiresAt: Date.now() + oauth.accessTokenLifetime * 1000,
  });
  grant.refreshToken = newSecret();
  return {
    access_token: accessToken,
    token_type: "Bearer",
    expires_in: oauth.accessTokenLifetime,
    refresh_token: grant.refreshToken,
    scope: SCOPES_SUPPORTED.join(" "),
  };
}

function exchangeCode(oauth: OAuthState, form: URLSearchParams) {
  const code = oauth.codes.get(form.get("code") ?? "");
  // A code is good for one exchange, whatever its outcome.
  oauth.codes.delete(form.get("code") ?? "");
  if (!code || code.expiresAt < Date.now()) tokenFailure(400, "invalid_grant");
  if (form.get("client_id") !== code.clientId) tokenFailure(400, "invalid_grant");
  if (form.get("redirect_uri") !== code.redirectUri) tokenFailure(400, "invalid_grant");
  const verifier = form.get("code_verifier") ?? "";
  if (!isVerifier(verifier) || s256(verifier) !== code.codeChallenge) tokenFailure(400, "invalid_grant");
  if (form.get("resource") !== code.resource) tokenFailure(400, "invalid_target");

  const grant: OAuthGrant = {
    id: oauth.nextGrantId++,
    clientId: code.clientId,
    resource: code.resource,
    refreshToken: "",
    revoked: false,
  };
  oauth.grants.set(grant.id, grant);
  return issueTokens(oauth, grant);
}

function refreshGrant(oauth: OAuthState, form: URLSearchParams) {
  const presented = form.get("refresh_token") ?? "";
  const grant = [...oauth.grants.values()].find((g) => g.refreshToken === presented && presented !== "");
  if (!grant || grant.revoked) tokenFailure(400, "invalid_grant");
  if (form.get("client_id") !== grant.clientId) tokenFailure(400, "invalid_grant");
  const resource = form.get("resource");
  if (resource !== null && resource !== grant.resource) tokenFailure(400, "invalid_target");
  return issueTokens(oauth, grant);
}

/**
 * The grant behind the request's bearer token. A missing, unknown, expired or
 * revoked token, or a scripted refusal, is a 401.
 */
export function requireBearer({ req, state }: RequestContext): OAuthGrant {
  const oauth = state.oauth;
  const refuse = (): never => {
    throw new HttpError(401, "unauthorized", { "www-authenticate": 'Bearer error="invalid_token"' });
  };
  if (oauth.rejectApiCalls > 0) {
    oauth.rejectApiCalls -= 1;
    refuse();
  }
  const match = /^Bearer ([^\s]+)$/.exec(req.headers.authorization ?? "");
  const token = match ? oauth.accessTokens.get(match[1] ?? "") : undefined;
  const grant = token ? oauth.grants.get(token.grantId) : undefined;
  if (!token || !grant || grant.revoked || token.expiresAt <= Date.now()) return refuse();
  const device = req.headers["x-device-name"];
  oauth.lastDeviceName = typeof device === "string" ? device : null;
  return grant;
}

function metadataHandler(statusOf: (oauth: OAuthState) => number | null, prefix: string) {
  return ({ req, res, state }: RequestContext) => {
    const status = statusOf(state.oauth);
    if (status !== null) {
      sendJson(res, status, { error: "authorization server unavailable" });
      return;
    }
    sendJson(res, 200, authorizationServerDocument(`${requestOrigin(req)}${prefix}`));
  };
}

/** The scripting body of POST /__test/oauth; every key is optional. */
interface OAuthScript {
  revokeGrants?: boolean;
  expireAccessTokens?: boolean;
  accessTokenLifetime?: number;
  metadataStatus?: number | null;
  issuerMetadataStatus?: number | null;
  tokenError?: { status: number; error: string } | null;
  rejectApiCalls?: number;
}

function isStatus(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= 100 && (value as number) <= 599;
}

function applyScript(oauth: OAuthState, body: unknown): void {
  if (typeof body !== "object" || body === null || Array.isArray(body)) {
    throw new HttpError(400, "expected a JSON object");
  }
  const script = body as OAuthScript;
  const bad = (key: string): never => {
    throw new HttpError(400, `invalid ${key}`);
  };
  const nullableStatus = (value: unknown, key: string) =>
    value === null || isStatus(value) ? value : bad(key);
  if (script.metadataStatus !== undefined) {
    oauth.metadataStatus = nullableStatus(script.metadataStatus, "metadataStatus");
  }
  if (script.issuerMetadataStatus !== undefined) {
    oauth.issuerMetadataStatus = nullableStatus(script.issuerMetadataStatus, "issuerMetadataStatus");
  }
  if (script.tokenError !== undefined) {
    const e = script.tokenError;
    if (e !== null && (!isStatus(e.status) || typeof e.error !== "string")) bad("tokenError");
    oauth.tokenError = e;
  }
  if (script.accessTokenLifetime !== undefined) {
    const n = script.accessTokenLifetime;
    if (!Number.isInteger(n) || n < 0) bad("accessTokenLifetime");
    oauth.accessTokenLifetime = n;
  }
  if (script.rejectApiCalls !== undefined) {
    const n = script.rejectApiCalls;
    if (!Number.isInteger(n) || n < 0) bad("rejectApiCalls");
    oauth.rejectApiCalls = n;
  }
  if (script.expireAccessTokens === true) {
    for (const token of oauth.accessTokens.values()) token.expiresAt = 0;
  }
  if (script.revokeGrants === true) {
    for (const grant of oauth.grants.values()) grant.revoked = true;
  }
}

export const oauthRoutes: Route[] = [
  {
    method: "GET",
    path: "/.well-known/oauth-protected-resource/api/mcp",
    handler: ({ req, res }) => {
      const origin = requestOrigin(req);
      // The second entry is never asked for; clients take the first.
      const port = new URL(origin).port;
      sendJson(res, 200, {
        resource: `${origin}/api/mcp`,
        authorization_servers: [`http://localhost:${port}${ISSUER_PREFIX}/`, origin],
        bearer_methods_supported: ["header"],
      });
    },
  },
  {
    method: "GET",
    path: "/.well-known/oauth-authorization-server",
    handler: metadataHandler((oauth) => oauth.metadataStatus, ""),
  },
  {
    method: "GET",
    path: `${ISSUER_PREFIX}/.well-known/oauth-authorization-server`,
    handler: metadataHandler((oauth) => oauth.issuerMetadataStatus, ISSUER_PREFIX),
  },
  ...["", ISSUER_PREFIX].map(
    (prefix): Route => ({
      method: "GET",
      path: `${prefix}/oauth/authorize`,
      handler: ({ res, url, state }) => {
        const q = url.searchParams;
        const redirectUri = q.get("redirect_uri") ?? "";
        // Without a redirect URI that may be trusted, nothing is redirected.
        if (!isLoopbackRedirect(redirectUri)) throw new HttpError(400, "invalid redirect_uri");
        const clientId = q.get("client_id") ?? "";
        const challenge = q.get("code_challenge") ?? "";
        const resource = q.get("resource") ?? "";
        if (
          q.get("response_type") !== "code" ||
          clientId === "" ||
          q.get("code_challenge_method") !== "S256" ||
          !/^[A-Za-z0-9_-]{43}$/.test(challenge) ||
          resource === ""
        ) {
          throw new HttpError(400, "invalid authorization request");
        }
        state.oauth.lastAuthorization = Object.fromEntries(q.entries());

        const code = newSecret();
        state.oauth.codes.set(code, {
          clientId,
          redirectUri,
          codeChallenge: challenge,
          resource,
          expiresAt: Date.now() + CODE_LIFETIME_MS,
        });
        const target = new URL(redirectUri);
        target.searchParams.append("code", code);
        const requestState = q.get("state");
        if (requestState !== null) target.searchParams.append("state", requestState);
        res.writeHead(302, { location: target.href, "content-length": 0, "cache-control": "no-store" });
        res.end();
      },
    }),
  ),
  ...["", ISSUER_PREFIX].map(
    (prefix): Route => ({
      method: "POST",
      path: `${prefix}/oauth/token`,
      handler: async ({ req, res, state }) => {
        const oauth = state.oauth;
        const form = new URLSearchParams((await readBody(req)).toString("utf8"));
        if (oauth.tokenError) {
          const { status, error } = oauth.tokenError;
          oauth.tokenError = null;
          tokenFailure(status, error);
        }
        const grantType = form.get("grant_type");
        if (grantType === "authorization_code") sendJson(res, 200, exchangeCode(oauth, form));
        else if (grantType === "refresh_token") sendJson(res, 200, refreshGrant(oauth, form));
        else tokenFailure(400, "unsupported_grant_type");
      },
    }),
  ),
  {
    method: "GET",
    path: "/__test/oauth",
    handler: ({ res, state }) => {
      const oauth = state.oauth;
      sendJson(res, 200, {
        grants: [...oauth.grants.values()].map((g) => ({ id: g.id, clientId: g.clientId, revoked: g.revoked })),
        lastAuthorization: oauth.lastAuthorization,
        lastDeviceName: oauth.lastDeviceName,
      });
    },
  },
  {
    method: "POST",
    path: "/__test/oauth",
    handler: async ({ req, res, state }) => {
      applyScript(state.oauth, await readJson(req));
      sendJson(res, 200, { ok: true });
    },
  },
];
