/** The signed-in account and its settings: /api/me and /api/settings. */
import { authenticate } from "../auth.js";
import { invalidRequest, readJsonObject, sendJson, type ErrorDetail, type Route } from "../http.js";
import type { Account } from "../state.js";

/** True when the platform's time-zone data knows the id. */
export function isKnownTimeZone(zone: unknown): zone is string {
  if (typeof zone !== "string" || zone === "") return false;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

function settingsOf(account: Account): Record<string, unknown> {
  return {
    timezone: account.user.timezone,
    ...account.settings,
    togglApiToken: { configured: false },
  };
}

const NUMERIC_SETTINGS = {
  weeklyTargetHours: { min: 0, max: 168, integer: false },
  idleThresholdMinutes: { min: 1, max: 1440, integer: true },
  nudgeAfterMinutes: { min: 1, max: 1440, integer: true },
} as const;

function isNumericSetting(key: string): key is keyof typeof NUMERIC_SETTINGS {
  return Object.hasOwn(NUMERIC_SETTINGS, key);
}

export const accountRoutes: Route[] = [
  {
    method: "GET",
    path: "/api/me",
    handler: (ctx) => {
      const credential = authenticate(ctx);
      const { user, actor } = ctx.state.account;
      sendJson(ctx.res, 200, { user: { ...user }, actor: { ...actor }, credential });
    },
  },
  {
    method: "GET",
    path: "/api/settings",
    handler: (ctx) => {
      authenticate(ctx);
      sendJson(ctx.res, 200, { settings: settingsOf(ctx.state.account) });
    },
  },
  {
    // Changes only the settings named in the body; a zone set here is the user's choice.
    method: "PUT",
    path: "/api/settings",
    handler: async (ctx) => {
      authenticate(ctx);
      const body = await readJsonObject(ctx.req);
      const details: ErrorDetail[] = [];
      for (const [key, value] of Object.entries(body)) {
        if (key === "timezone") {
          if (!isKnownTimeZone(value)) details.push({ path: key, message: "Unknown timezone." });
        } else if (isNumericSetting(key)) {
          const rule = NUMERIC_SETTINGS[key];
          const ok =
            typeof value === "number" &&
            Number.isFinite(value) &&
            (!rule.integer || Number.isInteger(value)) &&
            value >= rule.min &&
            value <= rule.max;
          if (!ok) details.push({ path: key, message: `${key} must be a number from ${rule.min} to ${rule.max}.` });
        } else {
          details.push({ path: key, message: `Unknown setting ${key}.` });
        }
      }
      if (details.length > 0) throw invalidRequest(details);
      const account = ctx.state.account;
      for (const [key, value] of Object.entries(body)) {
        if (key === "timezone") {
          account.user.timezone = value as string;
          account.user.timezoneSource = "chosen";
        } else if (isNumericSetting(key)) {
          account.settings[key] = value as number;
        }
      }
      sendJson(ctx.res, 200, { settings: settingsOf(account) });
    },
  },
  {
    // The computer's zone, reported by the page once per load. An account that
    // follows the system ("auto") moves to it; `follow` makes the account follow again.
    method: "POST",
    path: "/api/settings/system-timezone",
    handler: async (ctx) => {
      authenticate(ctx);
      const body = await readJsonObject(ctx.req);
      const details: ErrorDetail[] = [];
      if (!isKnownTimeZone(body.timezone)) details.push({ path: "timezone", message: "Unknown timezone." });
      if (body.follow !== undefined && typeof body.follow !== "boolean") {
        details.push({ path: "follow", message: "follow must be true or false." });
      }
      if (details.length > 0) throw invalidRequest(details);
      const zone = body.timezone as string;
      const user = ctx.state.account.user;
      if (body.follow === true) user.timezoneSource = "auto";
      const applied = user.timezoneSource === "auto" && user.timezone !== zone;
      if (applied) user.timezone = zone;
      sendJson(ctx.res, 200, {
        applied,
        timezone: user.timezone,
        timezoneSource: user.timezoneSource,
      });
    },
  },
];
