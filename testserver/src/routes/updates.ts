/**
 * Releases for the agent's updater and the crash-report service's upload:
 * GET /api/updates/:target/:arch/:version answers what a test scripted
 * (204 by default), packages are served under /packages/:name, crash reports
 * are kept as they arrive. Scripted and inspected under /__test/.
 */
import { HttpError, invalidRequest, readBody, readJsonObject, sendJson, type Route } from "../http.js";

const PACKAGE_LIMIT = 64 * 1024 * 1024;

export const updateRoutes: Route[] = [
  {
    method: "GET",
    path: "/api/updates/:target/:arch/:version",
    handler: ({ res, state }) => {
      const { status, release } = state.updates;
      if (status !== null) throw new HttpError(status, "scripted_failure");
      if (release === null) {
        res.writeHead(204, { "cache-control": "no-store" });
        res.end();
        return;
      }
      sendJson(res, 200, release);
    },
  },
  {
    method: "GET",
    path: "/packages/:name",
    handler: ({ res, params, state }) => {
      const stored = state.packages.get(params.name ?? "");
      if (!stored) throw new HttpError(404, "not_found");
      res.writeHead(200, {
        "content-type": "application/octet-stream",
        "content-length": stored.bytes.length,
      });
      if (stored.cutAt === null) {
        res.end(stored.bytes);
        return;
      }
      // Promises the whole file, sends the start of it and hangs up.
      res.write(stored.bytes.subarray(0, stored.cutAt), () => res.destroy());
    },
  },
  {
    method: "POST",
    path: "/post/bp/crash/postBP.php",
    handler: async ({ req, res, state }) => {
      const body = await readBody(req, PACKAGE_LIMIT);
      state.crashReports.push({ contentType: req.headers["content-type"] ?? "", body: body.toString("utf8") });
      sendJson(res, 200, { status: "success" });
    },
  },
  {
    // {"status"?: number | null, "release"?: manifest | null}
    method: "PUT",
    path: "/__test/updates",
    handler: async ({ req, res, state }) => {
      const { status, release } = await readJsonObject(req);
      if (status !== undefined && status !== null && !(Number.isInteger(status) && Number(status) >= 200 && Number(status) <= 599)) {
        throw invalidRequest([{ path: "status", message: "status must be an HTTP status or null." }]);
      }
      state.updates = {
        status: (status as number | null | undefined) ?? null,
        release: release ?? null,
      };
      sendJson(res, 200, state.updates);
    },
  },
  {
    // The raw body becomes the package; ?cutAt=N serves only its first N bytes.
    method: "PUT",
    path: "/__test/packages/:name",
    handler: async ({ req, res, url, params, state }) => {
      const bytes = await readBody(req, PACKAGE_LIMIT);
      const cut = url.searchParams.get("cutAt");
      if (cut !== null && !/^\d+$/.test(cut)) {
        throw invalidRequest([{ path: "cutAt", message: "cutAt must be a byte count." }]);
      }
      state.packages.set(params.name ?? "", { bytes, cutAt: cut === null ? null : Number(cut) });
      sendJson(res, 200, { size: bytes.length });
    },
  },
  {
    method: "GET",
    path: "/__test/crash-reports",
    handler: ({ res, state }) => sendJson(res, 200, { reports: state.crashReports }),
  },
];
