/**
 * Who is calling. A bearer token must be one the server issued (state.accessTokens),
 * else the reply is 401 invalid_token. A request without a token stands for the
 * browser's own web session, as on the service's own origin.
 */
import { HttpError, type RequestContext } from "./http.js";

export type Credential = "session" | "grant";

export function authenticate({ req, state }: RequestContext): Credential {
  const header = req.headers.authorization;
  if (header === undefined) return "session";
  const match = /^Bearer (\S+)$/.exec(header);
  if (!match || !state.accessTokens.has(match[1] ?? "")) {
    throw new HttpError(401, "invalid_token", { "www-authenticate": 'Bearer error="invalid_token"' });
  }
  return "grant";
}
