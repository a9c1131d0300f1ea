import { afterEach, describe, expect, it, vi } from "vitest";
import { apiClientConfig, apiFetch, apiUrl, configureApiClient, resetApiClient } from "./client";
import { apiRequest } from "./request";
import { json, scriptFetch } from "./testing";

afterEach(() => {
  resetApiClient();
  vi.unstubAllGlobals();
});

describe("configureApiClient and apiUrl", () => {
  it("stores the origin without trailing slashes and joins paths with or without a leading slash", () => {
    configureApiClient({ origin: "https://time.example//" });
    expect(apiClientConfig().origin).toBe("https://time.example");
    expect(apiUrl("api/me")).toBe("https://time.example/api/me");
    expect(apiUrl("/api/me")).toBe("https://time.example/api/me");
  });

  it("leaves paths relative to the page when no origin is set", async () => {
    const seen = scriptFetch(() => json({}));
    await apiFetch("/api/me");
    expect(seen[0]?.url).toBe("/api/me");
  });

  it("changes only the keys given, and an explicit null resets one", () => {
    const provider = async () => "t";
    configureApiClient({ origin: "https://a.example", tokenProvider: provider, headers: { "x-device-name": "Mac" } });
    configureApiClient({ origin: null });
    expect(apiClientConfig()).toMatchObject({ origin: "", tokenProvider: provider, headers: { "x-device-name": "Mac" } });
  });

  it.each([
    ["a line break", "Ada's\nMac"],
    ["a character outside Latin-1", "李的 Mac"],
    ["a NUL", "Mac\0"],
  ])("leaves out an extra header with %s, and requests still go out", async (_, deviceName) => {
    configureApiClient({ headers: { "x-device-name": deviceName, "x-other": "kept" } });
    const seen = scriptFetch(() => json({}));
    await apiFetch("/api/me");
    expect(seen[0]?.headers.has("x-device-name")).toBe(false);
    expect(seen[0]?.headers.get("x-other")).toBe("kept");
  });
});

describe("apiFetch headers", () => {
  it("sets accept and the bearer token, replacing a caller's authorization", async () => {
    configureApiClient({ tokenProvider: async () => "tok" });
    const seen = scriptFetch(() => json({}));
    await apiFetch("/api/me", { headers: { authorization: "Bearer mine" } });
    expect(seen[0]?.headers.get("accept")).toBe("application/json");
    expect(seen[0]?.headers.get("authorization")).toBe("Bearer tok");
  });

  it("keeps a caller's accept header and a caller's value of a configured extra header", async () => {
    configureApiClient({ headers: { "x-device-name": "Configured" } });
    const seen = scriptFetch(() => json({}));
    await apiFetch("/x", { headers: { Accept: "text/csv", "X-Device-Name": "Caller" } });
    expect(seen[0]?.headers.get("accept")).toBe("text/csv");
    expect(seen[0]?.headers.get("x-device-name")).toBe("Caller");
  });

  it("sends no authorization when the provider yields null, and hands back a 401 without refreshing", async () => {
    const refresh = vi.fn(async () => "new");
    configureApiClient({ tokenProvider: async () => null, onUnauthorized: { refresh, reject: vi.fn(async () => {}) } });
    const seen = scriptFetch(() => json({ error: "unauthorized" }, 401));
    const response = await apiFetch("/api/me");
    expect(response.status).toBe(401);
    expect(seen).toHaveLength(1);
    expect(seen[0]?.headers.has("authorization")).toBe(false);
    expect(refresh).not.toHaveBeenCalled();
  });

  it("rejects with the token provider's own failure value", async () => {
    configureApiClient({ tokenProvider: () => Promise.reject("not signed in") });
    scriptFetch(() => json({}));
    await expect(apiFetch("/api/me")).rejects.toBe("not signed in");
  });

  it("rejects with the platform's type error when the transport fails", async () => {
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new TypeError("Failed to fetch"))));
    await expect(apiFetch("/api/me")).rejects.toBeInstanceOf(TypeError);
  });
});

describe("apiFetch after a 401", () => {
  const unauthorized = () => json({ error: "invalid_token" }, 401);

  it.each([
    ["refresh yields null", async () => null],
    ["refresh fails", async () => Promise.reject(new Error("offline"))],
  ])("returns the first 401 when the %s, and rejects nothing", async (_, refresh) => {
    const reject = vi.fn(async () => {});
    configureApiClient({ tokenProvider: async () => "A", onUnauthorized: { refresh, reject } });
    const seen = scriptFetch(unauthorized);
    await expect(apiRequest("/api/me")).rejects.toMatchObject({ name: "ApiError", status: 401 });
    expect(seen).toHaveLength(1);
    expect(reject).not.toHaveBeenCalled();
  });

  it("refreshes again for a later refusal of the same token once the first refresh settled", async () => {
    const refresh = vi.fn(async () => "B");
    configureApiClient({ tokenProvider: async () => "A", onUnauthorized: { refresh, reject: async () => {} } });
    scriptFetch((request) => (request.headers.get("authorization") === "Bearer B" ? json({ ok: 1 }) : unauthorized()));
    await apiRequest("/one");
    await apiRequest("/two");
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it("returns the retried 401 even when reject fails", async () => {
    const reject = vi.fn(() => Promise.reject(new Error("shell gone")));
    configureApiClient({ tokenProvider: async () => "A", onUnauthorized: { refresh: async () => "B", reject } });
    const seen = scriptFetch(unauthorized);
    const response = await apiFetch("/api/me");
    expect(response.status).toBe(401);
    expect(seen.map((r) => r.headers.get("authorization"))).toEqual(["Bearer A", "Bearer B"]);
    expect(reject).toHaveBeenCalledWith("B");
  });

  it("keeps the settings it started with when the client is reconfigured meanwhile", async () => {
    let release!: (token: string) => void;
    const refresh = () => new Promise<string>((resolve) => (release = resolve));
    configureApiClient({ origin: "https://one.example", tokenProvider: async () => "A", onUnauthorized: { refresh, reject: async () => {} } });
    const seen = scriptFetch((request, i) => (i === 0 ? unauthorized() : json({ url: request.url })));
    const pending = apiFetch("/api/me");
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    configureApiClient({ origin: "https://two.example" });
    release("B");
    await pending;
    expect(seen.map((r) => r.url)).toEqual(["https://one.example/api/me", "https://one.example/api/me"]);
  });
});
