/** Test-only inspection and scripting routes, under /__test/. Not counted in the request log. */
import { sendJson, type Route } from "../http.js";
import { resetState, snapshotState } from "../state.js";

export const TEST_PREFIX = "/__test/";

export const testRoutes: Route[] = [
  {
    method: "GET",
    path: "/__test/state",
    handler: ({ res, state }) => sendJson(res, 200, snapshotState(state)),
  },
  {
    method: "POST",
    path: "/__test/reset",
    handler: ({ res, state }) => {
      resetState(state);
      sendJson(res, 200, { ok: true });
    },
  },
];
