import { afterEach, describe, expect, it, vi } from "vitest";
import { apiFetch, resetApiClient } from "../api";
import { json, scriptFetch } from "../api/testing";
import { configureApiForDesktop, detectDesktopBridge, errorText, syncWindowTheme, type DesktopBridge } from "./bridge";
import { desktopState, fakeBridge } from "./testing";

afterEach(() => {
  resetApiClient();
  vi.unstubAllGlobals();
});

describe("detectDesktopBridge", () => {
  const invoke = () => Promise.resolve();
  const listen = () => Promise.resolve(() => {});
  it.each([
    ["no global", undefined, false],
    ["a global without event.listen", { core: { invoke } }, false],
    ["a global without core.invoke", { event: { listen } }, false],
    ["listen that is not a function", { core: { invoke }, event: { listen: true } }, false],
    ["both facilities", { core: { invoke }, event: { listen } }, true],
  ])("%s: a bridge is found: %s", (_, global, found) => {
    const win = { __QUORVELIN__: global } as unknown as Window;
    expect(detectDesktopBridge(win) !== null).toBe(found);
  });
});

describe("configureApiForDesktop", () => {
  it("sends the device name and the shell's token to the configured server", async () => {
    const fake = fakeBridge({ get_access_token: () => "tok-1" });
    configureApiForDesktop(desktopState({ serverUrl: "https://time.example/" }), fake.bridge);
    const seen = scriptFetch(() => json({}));
    await apiFetch("/api/me");
    expect(seen[0]?.url).toBe("https://time.example/api/me");
    expect(seen[0]?.headers.get("authorization")).toBe("Bearer tok-1");
    expect(seen[0]?.headers.get("x-device-name")).toBe("Ada's Mac");
    expect(fake.calls).toEqual([["get_access_token", undefined]]);
  });

  it("after a 401 asks the shell for a refresh, and rejects the new token when it is refused too", async () => {
    const fake = fakeBridge({ get_access_token: () => "old", refresh_access_token: () => "new", reject_access_token: () => null });
    configureApiForDesktop(desktopState(), fake.bridge);
    const seen = scriptFetch(() => json({ error: "invalid_token" }, 401));
    const reply = await apiFetch("/api/me");
    expect(reply.status).toBe(401);
    expect(seen.map((r) => r.headers.get("authorization"))).toEqual(["Bearer old", "Bearer new"]);
    expect(fake.calls).toEqual([
      ["get_access_token", undefined],
      ["refresh_access_token", { rejected: "old" }],
      ["reject_access_token", { accessToken: "new" }],
    ]);
  });

  it("signed out, or without a device name: no authorization, no device header, no token commands", async () => {
    const fake = fakeBridge();
    configureApiForDesktop(desktopState({ signedIn: false, deviceName: "" }), fake.bridge);
    const seen = scriptFetch(() => json({ error: "invalid_token" }, 401));
    expect((await apiFetch("/api/me")).status).toBe(401);
    expect(seen).toHaveLength(1);
    expect(seen[0]?.headers.has("authorization")).toBe(false);
    expect(seen[0]?.headers.has("x-device-name")).toBe(false);
    expect(fake.calls).toEqual([]);
  });
});

describe("syncWindowTheme and errorText", () => {
  it.each([
    ["system", null],
    ["light", "light"],
    ["dark", "dark"],
  ] as const)("%s sets the window theme to %s", (choice, theme) => {
    const fake = fakeBridge();
    syncWindowTheme(fake.bridge, choice);
    expect(fake.setTheme).toHaveBeenCalledWith(theme);
  });

  it.each([
    ["no window namespace", {}],
    ["a throwing setTheme", { window: { getCurrentWindow: () => ({ setTheme: () => { throw new Error("no"); } }) } }],
    ["a rejecting setTheme", { window: { getCurrentWindow: () => ({ setTheme: () => Promise.reject(new Error("no")) }) } }],
  ])("ignores %s", async (_, extra) => {
    const bridge = { ...fakeBridge().bridge, window: undefined, ...extra } as DesktopBridge;
    expect(() => syncWindowTheme(bridge, "dark")).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  it.each([
    [new Error("boom"), "boom"],
    ["server URL is not http(s)", "server URL is not http(s)"],
    [42, "42"],
  ])("errorText of %o is %s", (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});
