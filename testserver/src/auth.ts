/**
 * Who is calling. A bearer token must be one the server issued through its
 * OAuth side (live, its grant not revoked) or one a test registered
 * (state.accessTokens); anything else is 401 invalid_token, and so are the
 * calls a test scripted to be refused. A request without a token stands for
 * the browser's own web session, as on the service's own origin.
 */
import { HttpError, type RequestContext } from "./http.js";

export type Credential = "session" | "grant";

function refuse(): never {
  throw new HttpError(401, "invalid_token", { "www-authenticate": 'Bearer error="invalid_token"' });
}

function issuedTokenIsLive({ state }: RequestContext, token: string): boolean {
  const issued = state.oauth.accessTokens.get(token);
  const grant = issued ? state.oauth.grants.get(issued.grantId) : undefined;
  return issued !== undefined && grant !== undefined && !grant.revoked && issued.expiresAt > Date.now();
}

/** Refuses the request unless it carries an accepted bearer token. */
export function requireBearerToken(ctx: RequestContext): void {
  const oauth = ctx.state.oauth;
  if (oauth.rejectApiCalls > 0) {
    oauth.rejectApiCalls -= 1;
    refuse();
  }
  const token = /^Bearer (\S+)$/.exec(ctx.req.headers.authorization ?? "")?.[1] ?? "";
  if (!ctx.state.accessTokens.has(token) && !issuedTokenIsLive(ctx, token)) refuse();
  const device = ctx.req.headers["x-device-name"];
  oauth.lastDeviceName = typeof device === "string" ? device : null;
}

export function authenticate(ctx: RequestContext): Credential {
  if (ctx.req.headers.authorization === undefined) return "session";
  requireBearerToken(ctx);
  return "grant";
}
