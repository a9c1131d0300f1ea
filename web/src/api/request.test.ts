import { afterEach, describe, expect, it, vi } from "vitest";
import { resetApiClient } from "./client";
import { apiRequest, jsonInit, queryString } from "./request";
import { json, scriptFetch } from "./testing";

afterEach(() => {
  resetApiClient();
  vi.unstubAllGlobals();
});

describe("queryString", () => {
  it.each<[string, Record<string, string | number | boolean | null | undefined>, string]>([
    ["drops undefined, null and empty values", { from: "2024-03-10", a: undefined, b: null, c: "" }, "?from=2024-03-10"],
    ["keeps 0 and false as text", { limit: 0, billable: false }, "?limit=0&billable=false"],
    ["keeps the record's key order", { to: "b", from: "a" }, "?to=b&from=a"],
    ["encodes keys and values", { tag: "a&b c", "q=": "ü" }, "?tag=a%26b+c&q%3D=%C3%BC"],
    ["gives the empty text when nothing is left", { a: undefined, b: null, c: "" }, ""],
  ])("%s", (_, params, text) => {
    expect(queryString(params)).toBe(text);
  });
});

describe("apiRequest", () => {
  it("gives an empty object for a 204 and for an empty 200", async () => {
    scriptFetch((_, i) => (i === 0 ? { status: 204 } : { status: 200, body: "" }));
    expect(await apiRequest("/a", { method: "DELETE" })).toEqual({});
    expect(await apiRequest("/b")).toEqual({});
  });

  it("sends a JSON body with content-type unless the caller set one", async () => {
    const seen = scriptFetch(() => json({ ok: true }));
    await apiRequest("/a", { method: "POST", body: "{}" });
    await apiRequest("/b", { method: "POST", body: "x", headers: { "content-type": "text/plain" } });
    await apiRequest("/c", { method: "POST" });
    expect(seen.map((r) => r.headers.get("content-type"))).toEqual(["application/json", "text/plain", null]);
  });

  it("jsonInit gives method, content type and the JSON text", () => {
    expect(jsonInit("PATCH", { kind: "agent" })).toEqual({
      method: "PATCH",
      headers: { "content-type": "application/json" },
      body: '{"kind":"agent"}',
    });
  });
});
