/** Test-only inspection and scripting routes, under /__test/. Not counted in the request log. */
import { invalidRequest, readJsonObject, sendJson, type Route } from "../http.js";
import { resetState, snapshotState } from "../state.js";
import { isKnownTimeZone } from "./account.js";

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
  {
    // {"accessTokens": [...]}: the bearer tokens the API accepts from now on (replacing the old set).
    method: "PUT",
    path: "/__test/tokens",
    handler: async ({ req, res, state }) => {
      const { accessTokens } = await readJsonObject(req);
      if (!Array.isArray(accessTokens) || !accessTokens.every((t) => typeof t === "string" && t !== "")) {
        throw invalidRequest([{ path: "accessTokens", message: "accessTokens must be a list of non-empty texts." }]);
      }
      state.accessTokens = new Set(accessTokens as string[]);
      sendJson(res, 200, { accessTokens: [...state.accessTokens] });
    },
  },
  {
    // {"timezone"?, "timezoneSource"?}: sets the account's zone and how it was set.
    method: "PATCH",
    path: "/__test/account",
    handler: async ({ req, res, state }) => {
      const { timezone, timezoneSource } = await readJsonObject(req);
      const user = state.account.user;
      if (timezone !== undefined && !isKnownTimeZone(timezone)) {
        throw invalidRequest([{ path: "timezone", message: "Unknown timezone." }]);
      }
      if (timezoneSource !== undefined && timezoneSource !== "auto" && timezoneSource !== "chosen") {
        throw invalidRequest([{ path: "timezoneSource", message: 'timezoneSource must be "auto" or "chosen".' }]);
      }
      if (timezone !== undefined) user.timezone = timezone;
      if (timezoneSource !== undefined) user.timezoneSource = timezoneSource;
      sendJson(res, 200, { user: { ...user } });
    },
  },
];
