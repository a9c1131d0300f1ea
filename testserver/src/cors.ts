/**
 * CORS for the page's two foreign origins: the agent's window
 * (quorvelin://localhost) and the Vite dev server. Same-origin pages need none.
 */
import type { IncomingMessage, ServerResponse } from "node:http";

export const ALLOWED_ORIGINS: ReadonlySet<string> = new Set([
  "quorvelin://localhost",
  "http://localhost:5173",
  "http://127.0.0.1:5173",
]);

const ALLOWED_METHODS = "GET, POST, PUT, PATCH, DELETE";
const ALLOWED_HEADERS = "authorization, content-type, accept, x-device-name";

/** Adds the CORS headers of an allowed origin to a reply; returns whether the origin is allowed. */
export function applyCors(req: IncomingMessage, res: ServerResponse): boolean {
  res.setHeader("vary", "origin");
  const origin = req.headers.origin;
  if (origin === undefined || !ALLOWED_ORIGINS.has(origin)) return false;
  res.setHeader("access-control-allow-origin", origin);
  res.setHeader("access-control-expose-headers", "x-request-id");
  return true;
}

/** Answers a preflight request: 204, with the allowances only for an allowed origin. */
export function answerPreflight(req: IncomingMessage, res: ServerResponse): void {
  if (applyCors(req, res)) {
    res.setHeader("access-control-allow-methods", ALLOWED_METHODS);
    res.setHeader("access-control-allow-headers", ALLOWED_HEADERS);
    res.setHeader("access-control-max-age", "600");
  }
  res.writeHead(204).end();
}
