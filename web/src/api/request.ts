/** JSON requests over apiFetch, and the small helpers that build them. */
import { apiFetch } from "./client";
import { ApiError } from "./errors";

/** Fetch options for a JSON body. */
export function jsonInit(method: string, value: unknown): RequestInit {
  return { method, headers: { "content-type": "application/json" }, body: JSON.stringify(value) };
}

export type QueryValue = string | number | boolean | null | undefined;

/**
 * "?" and the URL-encoded pairs in the record's key order; undefined, null
 * and empty values are left out. The empty text when nothing is left.
 */
export function queryString(params: Readonly<Record<string, QueryValue>>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null || value === "") continue;
    search.append(key, String(value));
  }
  const text = search.toString();
  return text === "" ? "" : `?${text}`;
}

/** The body text as JSON; empty or malformed text counts as an empty object. */
export function parseJsonOrEmpty(text: string): unknown {
  if (text.trim() === "") return {};
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return {};
  }
}

/** A successful reply that is not a JSON object or list counts as an empty object. */
function replyObject(parsed: unknown): Record<string, unknown> {
  return typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : {};
}

/** Sends a request and gives its parsed JSON reply; a non-2xx status throws ApiError. */
export async function apiRequest<T = Record<string, unknown>>(path: string, init: RequestInit = {}): Promise<T> {
  const headers = new Headers(init.headers);
  if (init.body !== undefined && init.body !== null && !headers.has("content-type")) {
    headers.set("content-type", "application/json");
  }
  const response = await apiFetch(path, { ...init, headers });
  const parsed = parseJsonOrEmpty(await response.text());
  if (!response.ok) throw new ApiError(path, response.status, parsed, response.headers.get("x-request-id"));
  return replyObject(parsed) as T;
}
