import { randomUUID } from "node:crypto";
import { createServer as createHttpServer, type IncomingMessage, type ServerResponse } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import type { AddressInfo } from "node:net";
import { answerPreflight, applyCors } from "./cors.js";
import { errorBody, HttpError, sendJson, type Route } from "./http.js";
import { accountRoutes } from "./routes/account.js";
import { activityRoutes, activityTestRoutes } from "./routes/activity.js";
import { catalogRoutes } from "./routes/catalog.js";
import { answerScripted, desktopTestRoutes } from "./routes/desktop.js";
import { healthRoutes } from "./routes/health.js";
import { oauthRoutes } from "./routes/oauth.js";
import { syncRoutes } from "./routes/sync.js";
import { TEST_PREFIX, testRoutes } from "./routes/test.js";
import { timerRoutes } from "./routes/timer.js";
import { workTestRoutes } from "./routes/workTest.js";
import { updateRoutes } from "./routes/updates.js";
import { recordRequest, type ServerState } from "./state.js";

export interface ServerOptions {
  /** 0 (the default) picks a free port. */
  port?: number;
  host?: string;
  /** The routes to serve; ROUTES by default. */
  routes?: readonly Route[];
  /** PEM certificate and key: serve HTTPS instead of HTTP. */
  tls?: { cert: string | Buffer; key: string | Buffer };
}

export interface RunningServer {
  port: number;
  /** e.g. http://127.0.0.1:41234, or https://… with `tls` */
  origin: string;
  close(): Promise<void>;
}

export const ROUTES: readonly Route[] = [
  ...healthRoutes,
  ...oauthRoutes,
  ...accountRoutes,
  ...activityRoutes,
  ...catalogRoutes,
  ...timerRoutes,
  ...syncRoutes,
  ...testRoutes,
  ...activityTestRoutes,
  ...workTestRoutes,
  ...updateRoutes,
  ...desktopTestRoutes,
];

interface Match {
  route: Route;
  params: Record<string, string>;
}

function matchPath(pattern: string, path: string): Record<string, string> | null {
  const want = pattern.split("/");
  const got = path.split("/");
  if (want.length !== got.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i++) {
    const w = want[i] ?? "";
    const g = got[i] ?? "";
    if (w.startsWith(":") && g !== "") {
      try {
        params[w.slice(1)] = decodeURIComponent(g);
      } catch {
        return null;
      }
    } else if (w !== g) {
      return null;
    }
  }
  return params;
}

/** The route for method and path; a 404 or 405 HttpError when there is none. */
export function findRoute(routes: readonly Route[], method: string, path: string): Match {
  const allowed: string[] = [];
  for (const route of routes) {
    const params = matchPath(route.path, path);
    if (!params) continue;
    if (route.method === method || (method === "HEAD" && route.method === "GET")) {
      return { route, params };
    }
    allowed.push(route.method);
  }
  if (allowed.length > 0) {
    throw new HttpError(405, "method_not_allowed", { allow: [...new Set(allowed)].join(", ") });
  }
  throw new HttpError(404, "not_found");
}

async function handle(
  routes: readonly Route[],
  state: ServerState,
  req: IncomingMessage,
  res: ServerResponse,
): Promise<void> {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  const method = req.method ?? "GET";
  if (!url.pathname.startsWith(TEST_PREFIX)) {
    res.once("finish", () =>
      recordRequest(state, { method, path: url.pathname, status: res.statusCode }),
    );
  }
  const requestId = randomUUID();
  res.setHeader("x-request-id", requestId);
  if (method === "OPTIONS") {
    answerPreflight(req, res);
    return;
  }
  applyCors(req, res);
  try {
    if (await answerScripted(state, method, url.pathname, req, res)) return;
    const { route, params } = findRoute(routes, method, url.pathname);
    await route.handler({ req, res, url, params, state, requestId });
  } catch (error) {
    if (res.headersSent) {
      res.destroy();
      return;
    }
    if (error instanceof HttpError) {
      sendJson(res, error.status, errorBody(error, requestId), error.headers);
    } else {
      process.stderr.write(`quorvelin-testserver: ${method} ${url.pathname}: ${String(error)}\n`);
      sendJson(res, 500, errorBody(new HttpError(500, "internal_error"), requestId));
    }
  }
}

/** Starts the stand-in server on 127.0.0.1 (by default) and resolves once it listens. */
export async function createServer(state: ServerState, options: ServerOptions = {}): Promise<RunningServer> {
  const host = options.host ?? "127.0.0.1";
  const routes = options.routes ?? ROUTES;
  const listener = (req: IncomingMessage, res: ServerResponse) => {
    void handle(routes, state, req, res);
  };
  const server = options.tls ? createHttpsServer(options.tls, listener) : createHttpServer(listener);
  server.keepAliveTimeout = 5_000;
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, host, () => {
      server.off("error", reject);
      resolve();
    });
  });
  const { port } = server.address() as AddressInfo;
  return {
    port,
    origin: `${options.tls ? "https" : "http"}://${host}:${port}`,
    close: () =>
      new Promise<void>((resolve, reject) => {
        server.close((error) => (error ? reject(error) : resolve()));
        server.closeAllConnections();
      }),
  };
}
