import { sendJson, type Route } from "../http.js";

export const healthRoutes: Route[] = [
  {
    method: "GET",
    path: "/health",
    handler: ({ res }) => sendJson(res, 200, { ok: true }),
  },
];
