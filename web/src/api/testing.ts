/** Test helpers: a scripted fetch that records every request it is given. */
import { vi } from "vitest";

export interface SeenRequest {
  url: string;
  method: string;
  headers: Headers;
  body: string | null;
}

export type Reply = { status?: number; body?: string; headers?: Record<string, string> };

/** Replaces the global fetch; `answer` gives the reply to each request in turn. */
export function scriptFetch(answer: (request: SeenRequest, index: number) => Reply | Promise<Reply>) {
  const seen: SeenRequest[] = [];
  const fetchMock = vi.fn(async (url: RequestInfo | URL, init: RequestInit = {}) => {
    const request: SeenRequest = {
      url: String(url),
      method: init.method ?? "GET",
      headers: new Headers(init.headers),
      body: typeof init.body === "string" ? init.body : null,
    };
    seen.push(request);
    const reply = await answer(request, seen.length - 1);
    const status = reply.status ?? 200;
    const body = status === 204 ? null : (reply.body ?? "");
    return new Response(body, { status, headers: reply.headers });
  });
  vi.stubGlobal("fetch", fetchMock);
  return seen;
}

export const json = (value: unknown, status = 200, headers: Record<string, string> = {}): Reply => ({
  status,
  body: JSON.stringify(value),
  headers: { "content-type": "application/json", ...headers },
});
