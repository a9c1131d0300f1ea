import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetApiClient } from "../api";
import { json, scriptFetch, type Reply } from "../api/testing";
import { AppShell, ME_STORAGE_KEY, readCachedMe } from "./AppShell";

const ME = {
  user: { email: "ada@example.com", timezone: "UTC", timezoneSource: "auto" },
  actor: { id: "actor-1", kind: "human", name: "Ada" },
  credential: "session",
};

function serve(me: Reply) {
  return scriptFetch((request) => {
    const path = new URL(request.url, "http://page").pathname;
    if (path === "/api/timer/events") return new Promise<Reply>(() => {});
    if (path === "/api/me") return me;
    if (path === "/api/sync") return json({ changes: [], cursor: 0 });
    if (path === "/api/projects") return json({ projects: [] });
    return json({ applied: false });
  });
}

/** Sets the phone media query's answer. */
function phoneLayout(matches: boolean) {
  vi.stubGlobal(
    "matchMedia",
    vi.fn(() => ({ matches, addEventListener: () => {}, removeEventListener: () => {} })),
  );
}

function renderShell(path: string) {
  window.history.replaceState({}, "", path);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <AppShell action={<button type="button">Extra</button>} />
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  window.localStorage.clear();
});
afterEach(() => {
  vi.unstubAllGlobals();
  resetApiClient();
  window.history.replaceState({}, "", "/");
});

describe("AppShell", () => {
  it("shows the account's e-mail, keeps a copy of the reply and starts the replica", async () => {
    const seen = serve(json(ME));
    renderShell("/app/");
    expect(await screen.findByText("ada@example.com")).toBeTruthy();
    expect(JSON.parse(window.localStorage.getItem(ME_STORAGE_KEY) ?? "null")).toEqual(ME);
    await waitFor(() => expect(seen.some((r) => r.url === "/api/sync?since=0")).toBe(true));
    expect(document.querySelector("[data-page]")?.getAttribute("data-page")).toBe("timeline");
    expect(screen.getByText("Extra")).toBeTruthy();
  });

  it("an actors path shows the actors area and marks Actors current", () => {
    serve(json(ME));
    renderShell("/app/actors/abc");
    expect(document.querySelector("[data-page]")?.getAttribute("data-page")).toBe("actors");
    expect(document.querySelector("[data-screen=actors]")).not.toBeNull();
    const sidebar = within(screen.getAllByRole("navigation", { name: "Primary" })[0]!);
    expect(sidebar.getByText("Actors").getAttribute("aria-current")).toBe("page");
  });

  it.each([
    ["a failing account read with a stored copy", json({ error: "internal_error" }, 500), ME, "entries"],
    ["a failing account read without a copy", json({ error: "internal_error" }, 500), null, "Could not load your session."],
  ])("%s", async (_, reply, cached, expected) => {
    if (cached) window.localStorage.setItem(ME_STORAGE_KEY, JSON.stringify(cached));
    serve(reply);
    renderShell("/app/entries");
    if (expected === "entries") {
      expect(await screen.findByText("The Entries screen is not built yet.")).toBeTruthy();
      expect(screen.queryByText("ada@example.com")).toBeNull();
    } else {
      expect(await screen.findByText(expected)).toBeTruthy();
    }
  });

  it("says Loading… while the account is first read", () => {
    scriptFetch(() => new Promise<Reply>(() => {}));
    renderShell("/app/reports");
    expect(screen.getByText("Loading…")).toBeTruthy();
  });

  it.each([
    [true, "/app/timer", "timer"],
    [false, "/app/", "timeline"],
  ])("at the app root on a phone (%s) the address becomes %s", async (phone, path, page) => {
    phoneLayout(phone);
    serve(json(ME));
    renderShell("/app/");
    await waitFor(() => expect(window.location.pathname).toBe(path));
    expect(document.querySelector("[data-page]")?.getAttribute("data-page")).toBe(page);
  });

  it("shows the timer panel in its screen layout with the shortcut hint on the timer route", () => {
    serve(json(ME));
    renderShell("/app/timer");
    expect(document.querySelector("header[data-screen=timer]")).not.toBeNull();
    expect(document.querySelector(".timer-bar")).toBeNull();
    expect(document.querySelector(".timer-hint")?.textContent).toBe(
      "Shortcuts: s start/stop, c continue. Capture stays on the desktop app — there is none on a phone.",
    );
  });
});

describe("readCachedMe", () => {
  it.each([
    ["missing", null, null],
    ["unreadable", "{not json", null],
    ["a stored reply", JSON.stringify(ME), ME],
  ])("%s gives %s", (_, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(ME_STORAGE_KEY, stored);
    expect(readCachedMe()).toEqual(expected);
  });
});
