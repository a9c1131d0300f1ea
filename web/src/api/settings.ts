/** Account settings, the computer's zone report and the Toggl import. */
import { apiFetch } from "./client";
import { apiRequest, jsonInit, parseJsonOrEmpty } from "./request";
import type { Settings, SystemTimezoneReply } from "./types";

export async function getSettings(): Promise<Settings> {
  return (await apiRequest<{ settings: Settings }>("/api/settings")).settings;
}

/** Saves the changed settings only; a failure is a plain error "settings answered {status}". */
export async function saveSettings(changes: Partial<Settings>): Promise<Settings> {
  const response = await apiFetch("/api/settings", jsonInit("PUT", changes));
  const text = await response.text();
  if (!response.ok) throw new Error(`settings answered ${response.status}`);
  const reply = parseJsonOrEmpty(text);
  return (typeof reply === "object" && reply !== null ? (reply as { settings?: Settings }).settings : undefined) as Settings;
}

/** Reports the computer's zone; with `follow` the account follows it from now on. */
export function setSystemTimezone(timezone: string, follow = false): Promise<SystemTimezoneReply> {
  return apiRequest("/api/settings/system-timezone", jsonInit("POST", follow ? { timezone, follow: true } : { timezone }));
}

/** True when the settings say a Toggl API token is stored. */
export function hasTogglToken(settings: Settings | null | undefined): boolean {
  const token = settings?.togglApiToken;
  return typeof token === "object" && token !== null && (token as { configured?: unknown }).configured === true;
}

/** Runs a Toggl import and gives its summary. A reply that is not JSON fails with the parser's error. */
export async function importToggl(request: Record<string, unknown>): Promise<unknown> {
  const response = await apiFetch("/api/import/toggl", jsonInit("POST", request));
  const reply = JSON.parse(await response.text()) as unknown;
  const body = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
  if (!response.ok) {
    throw new Error(typeof body.error === "string" ? body.error : `import answered ${response.status}`);
  }
  if (body.summary === undefined || body.summary === null) throw new Error("import returned no summary");
  return body.summary;
}
