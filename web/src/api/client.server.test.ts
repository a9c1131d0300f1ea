// @vitest-environment node
// The client against the real stand-in server on 127.0.0.1.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createServer, type RunningServer } from "../../../testserver/src/server";
import { createState, resetState } from "../../../testserver/src/state";
import { configureApiClient, resetApiClient } from "./client";
import { ApiError, describeError } from "./errors";
import { getMe, saveSettings, setSystemTimezone } from "./index";

const state = createState();
let server: RunningServer;

beforeAll(async () => {
  server = await createServer(state);
});
afterAll(async () => {
  await server.close();
});
beforeEach(() => {
  resetState(state);
  configureApiClient({ origin: server.origin });
});
afterEach(() => {
  resetApiClient();
  vi.unstubAllGlobals();
});

describe("the 401 rule against the server", () => {
  it("three requests refused with token A share one refresh and are sent again with B", async () => {
    state.accessTokens = new Set(["B"]);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const refresh = vi.fn(async (rejected: string) => {
      expect(rejected).toBe("A");
      await gate;
      return "B";
    });
    const reject = vi.fn(async () => {});
    configureApiClient({ tokenProvider: async () => "A", onUnauthorized: { refresh, reject } });

    // Count the 401s as they reach the client: once all three have arrived,
    // all three requests are waiting on the refresh.
    const realFetch = globalThis.fetch;
    let refused = 0;
    vi.stubGlobal("fetch", async (...args: Parameters<typeof fetch>) => {
      const response = await realFetch(...args);
      if (response.status === 401) refused += 1;
      return response;
    });
    const replies = Promise.all([getMe(), getMe(), getMe()]);
    await vi.waitFor(() => expect(refused).toBe(3));
    release();
    const mes = await replies;

    expect(mes.map((me) => me.credential)).toEqual(["grant", "grant", "grant"]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(reject).not.toHaveBeenCalled();
    expect(state.requests.map((r) => r.status)).toEqual([401, 401, 401, 200, 200, 200]);
  });

  it("a 401 on the retry rejects the new token B and reaches the caller as an ApiError", async () => {
    const refresh = vi.fn(async () => "B");
    const reject = vi.fn(async () => {});
    configureApiClient({ tokenProvider: async () => "A", onUnauthorized: { refresh, reject } });
    const error = await getMe().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status: 401, code: "invalid_token" });
    expect(reject).toHaveBeenCalledExactlyOnceWith("B");
    expect(state.requests).toHaveLength(2);
  });

  it("a valid token goes through once, with the device name", async () => {
    state.accessTokens = new Set(["A"]);
    const refresh = vi.fn(async () => "B");
    configureApiClient({ tokenProvider: async () => "A", headers: { "x-device-name": "Ada's Mac" }, onUnauthorized: { refresh, reject: async () => {} } });
    expect((await getMe()).credential).toBe("grant");
    expect(refresh).not.toHaveBeenCalled();
  });
});

describe("the server's error replies", () => {
  it("become ApiErrors whose details and request id reach describeError", async () => {
    const error = (await setSystemTimezone("Mars/Olympus").catch((e: unknown) => e)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect(error.code).toBe("invalid_request");
    expect(error.requestId).toMatch(/^[0-9a-f-]{36}$/);
    expect(error.requestId).toBe(error.requestIdHeader);
    expect(describeError(error)).toBe("Unknown timezone.");
  });

  it("saveSettings returns the saved settings and fails plainly on a refused value", async () => {
    expect(await saveSettings({ timezone: "Europe/Berlin" })).toMatchObject({ timezone: "Europe/Berlin" });
    await expect(saveSettings({ timezone: "Mars/Olympus" })).rejects.toThrow("settings answered 400");
  });
});
