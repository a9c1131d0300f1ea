/** The account, its actors and their tokens. */
import { apiFetch } from "./client";
import { ApiError } from "./errors";
import { apiRequest, jsonInit, parseJsonOrEmpty } from "./request";
import type { Actor, ActorToken, Me } from "./types";

const seg = encodeURIComponent;

export function getMe(): Promise<Me> {
  return apiRequest<Me>("/api/me");
}

export function deleteAccount(email: string): Promise<Record<string, unknown>> {
  return apiRequest("/api/me", jsonInit("DELETE", { email }));
}

/** The account's data export, as the text the server sent. */
export async function exportAccount(): Promise<string> {
  const path = "/api/export";
  const response = await apiFetch(path, { method: "POST" });
  const text = await response.text();
  if (!response.ok) {
    throw new ApiError(path, response.status, parseJsonOrEmpty(text), response.headers.get("x-request-id"));
  }
  return text;
}

export function listActors(includeArchived = false): Promise<{ actors: Actor[] }> {
  return apiRequest(includeArchived ? "/api/actors?includeArchived=true" : "/api/actors");
}

export function createActor(actor: { kind: string; name: string; platform: string }): Promise<Record<string, unknown>> {
  return apiRequest("/api/actors", jsonInit("POST", { kind: actor.kind, name: actor.name, platform: actor.platform }));
}

export function setActorKind(id: string, kind: string): Promise<Record<string, unknown>> {
  return apiRequest(`/api/actors/${seg(id)}`, jsonInit("PATCH", { kind }));
}

export function deleteActor(id: string): Promise<Record<string, unknown>> {
  return apiRequest(`/api/actors/${seg(id)}`, { method: "DELETE" });
}

export function revokeActor(id: string): Promise<Record<string, unknown>> {
  return apiRequest(`/api/actors/${seg(id)}/revoke`, { method: "POST" });
}

export function listActorTokens(id: string): Promise<{ tokens: ActorToken[] }> {
  return apiRequest(`/api/actors/${seg(id)}/tokens`);
}

export function mintActorToken(
  id: string,
  request: { label: string; scopes: readonly string[] },
): Promise<Record<string, unknown> & { token?: string }> {
  return apiRequest(`/api/actors/${seg(id)}/tokens`, jsonInit("POST", { label: request.label, scopes: request.scopes }));
}

export function deleteToken(id: string): Promise<Record<string, unknown>> {
  return apiRequest(`/api/tokens/${seg(id)}`, { method: "DELETE" });
}
