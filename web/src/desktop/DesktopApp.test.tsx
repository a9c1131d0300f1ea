import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetApiClient } from "../api";
import { json, scriptFetch, type Reply } from "../api/testing";
import { DesktopApp } from "./DesktopApp";
import { desktopState, fakeBridge, type CommandHandler } from "./testing";

const ME = { user: { email: "ada@example.com", timezone: "UTC", timezoneSource: "auto" }, actor: { id: "a1" }, credential: "grant" };

beforeEach(() => {
  scriptFetch((request) => {
    const path = new URL(request.url).pathname;
    if (path === "/api/timer/events") return new Promise<Reply>(() => {});
    if (path === "/api/me") return json(ME);
    if (path === "/api/sync") return json({ changes: [], cursor: 0 });
    return json({ projects: [], applied: false });
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  resetApiClient();
  window.history.replaceState({}, "", "/");
});

function mount(commands: Record<string, CommandHandler>) {
  const fake = fakeBridge(commands);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const view = render(
    <QueryClientProvider client={client}>
      <DesktopApp bridge={fake.bridge} />
    </QueryClientProvider>,
  );
  return { ...fake, client, view };
}

const signedIn = (changes = {}) => () => desktopState(changes);
const appShown = () => screen.findByRole("button", { name: "Sign out" });

describe("DesktopApp screens", () => {
  it("stays on Starting… while desktop_state fails, until an auth-changed refresh succeeds", async () => {
    let fail = true;
    const fake = mount({
      desktop_state: () => {
        if (fail) throw "poisoned lock: another task failed inside";
        return desktopState();
      },
    });
    expect(screen.getByRole("heading", { name: "Starting…" })).toBeTruthy();
    await waitFor(() => expect(fake.listening("auth-changed")).toBe(true));
    expect(screen.getByRole("heading", { name: "Starting…" })).toBeTruthy();
    fail = false;
    act(() => fake.emit("auth-changed", true));
    await appShown();
  });

  it("signed out: the notice, the steps, the server URL as the shell has it, and a Sign in button", async () => {
    mount({
      desktop_state: signedIn({ signedIn: false, serverUrl: "https://time.example", signedOutReason: "Quorvelin no longer accepts this sign-in. Sign in again." }),
    });
    await screen.findByRole("heading", { name: "Sign in" });
    expect(screen.getByRole("status").textContent).toBe("Quorvelin no longer accepts this sign-in. Sign in again.");
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("https://time.example");
    expect(screen.getByText("Ada's Mac")).toBeTruthy();
    const steps = within(screen.getByRole("list", { name: "Setup" })).getAllByRole("listitem");
    expect(steps.map((row) => row.textContent)).toEqual(["1Sign inNot signed in"]);
    expect(steps[0]?.getAttribute("aria-current")).toBe("step");
  });

  it("a server URL of spaces keeps Sign in disabled; one with spaces around is sent as typed", async () => {
    let signedInNow = false;
    const fake = mount({
      desktop_state: () => desktopState({ signedIn: signedInNow, serverUrl: "" }),
      sign_in: () => {
        signedInNow = true;
        return null;
      },
    });
    const field = (await screen.findByLabelText("Server URL")) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  https://time.example/ " } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await appShown();
    expect(fake.calls.find(([name]) => name === "sign_in")?.[1]).toEqual({ serverUrl: "  https://time.example/ " });
  });

  it("a failed sign-in shows the shell's text under the field and enables the button again", async () => {
    mount({ desktop_state: signedIn({ signedIn: false }), sign_in: () => Promise.reject("server URL is not http(s)") });
    fireEvent.click(await screen.findByRole("button", { name: "Sign in" }));
    expect((await screen.findByRole("alert")).textContent).toBe("server URL is not http(s)");
    expect((screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("accessibility denied: the permissions card with the danger badge, the hint and both buttons", async () => {
    const fake = mount({ desktop_state: signedIn({ permissions: { accessibility: "denied" } }), request_accessibility_permission: () => Promise.reject("no opener") });
    await screen.findByRole("heading", { name: "Let Quorvelin see what you're working on" });
    expect(screen.getByText("Denied").getAttribute("data-slot")).toBe("badge");
    expect(screen.getByText("Denied — open System Settings to allow it.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Grant access" }));
    expect((await screen.findByRole("alert")).textContent).toBe("no opener");
    expect(fake.names()).toContain("request_accessibility_permission");
    fireEvent.click(screen.getByRole("button", { name: "Continue without granting" }));
    await appShown();
  });

  it("where capture is not supported the app shows at once, whatever the permission", async () => {
    mount({ desktop_state: signedIn({ captureSupported: false, permissions: { accessibility: "denied" } }) });
    await appShown();
  });

  it("Sign out invokes sign_out, and the auth-changed refresh brings the sign-in card", async () => {
    let signedInNow = true;
    const fake = mount({ desktop_state: () => desktopState({ signedIn: signedInNow }), sign_out: () => void (signedInNow = false) });
    fireEvent.click(await appShown());
    await waitFor(() => expect(fake.names()).toContain("sign_out"));
    act(() => fake.emit("auth-changed", false));
    await screen.findByRole("heading", { name: "Sign in" });
  });

  it("removes a listener whose registration completes after unmount", async () => {
    const fake = fakeBridge({ desktop_state: signedIn() });
    const release = fake.holdRegistrations();
    const client = new QueryClient();
    const view = render(
      <QueryClientProvider client={client}>
        <DesktopApp bridge={fake.bridge} />
      </QueryClientProvider>,
    );
    view.unmount();
    release();
    await waitFor(() => expect(fake.unlistened.sort()).toEqual(["auth-changed", "idle-return-prompt", "no-timer-nudge", "settings-changed", "show-captured-today"]));
  });

  it("follows the theme choice in the native window", async () => {
    const fake = mount({ desktop_state: signedIn() });
    await appShown();
    expect(fake.setTheme).toHaveBeenCalled();
  });
});

describe("the captured-today dialog", () => {
  const spans = [
    { id: 1, app: "Editor", title: "notes.md", start: "2024-05-01T09:05:00.000Z", end: "2024-05-01T09:41:30.500Z", idle: false, uploaded: true },
    { id: 2, app: "Editor", title: "", start: "2024-05-01T09:41:30.500Z", end: "2024-05-01T10:00:00.000Z", idle: true, uploaded: false },
  ];

  it("opens from the tray's event with one row per span, UTC clock times and durations", async () => {
    const fake = mount({ desktop_state: signedIn(), captured_today: () => spans });
    await appShown();
    act(() => fake.emit("show-captured-today"));
    const dialog = await screen.findByRole("dialog", { name: "What I captured today" });
    const rows = within(dialog).getAllByRole("row").slice(1);
    expect(rows.map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent))).toEqual([
      ["09:05–09:41", "0:36:30", "Editor", "notes.md"],
      ["09:41–10:00", "0:18:29", "EditorIdle", "—"],
    ]);
    expect(rows[1]?.hasAttribute("data-idle")).toBe(true);
    expect(rows[0]?.hasAttribute("data-idle")).toBe(false);
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("with no spans says so", async () => {
    mount({ desktop_state: signedIn(), captured_today: () => [] });
    fireEvent.click(await screen.findByRole("button", { name: "Captured today" }));
    expect(await screen.findByText("Nothing stored for this UTC day yet.")).toBeTruthy();
  });
});

describe("the welcome-back dialog and the nudge", () => {
  const prompt = { entryId: "e1", awayStart: "2024-05-01T09:00:00.000Z", awayEnd: "2024-05-01T09:20:00.000Z" };

  it.each([
    ["Keep", "keep"],
    ["Discard", "discard"],
  ])("%s sends the prompt with now as the away end and no split point, then closes", async (label, action) => {
    const fake = mount({ desktop_state: signedIn(), resolve_idle_return: () => null });
    await appShown();
    const before = new Date().toISOString();
    act(() => fake.emit("idle-return-prompt", prompt));
    const dialog = await screen.findByRole("dialog", { name: "Welcome back" });
    // The prompt's end lies in the past: the dialog shows and sends the time now.
    expect(dialog.querySelector("[data-idle-span]")?.textContent).not.toContain("09:20");
    fireEvent.click(within(dialog).getByRole("button", { name: label }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const args = fake.calls.find(([name]) => name === "resolve_idle_return")?.[1] as Record<string, string | null>;
    expect(args).toMatchObject({ action, entryId: "e1", awayStart: prompt.awayStart, splitAt: null });
    expect(args.awayEnd! >= before).toBe(true);
  });

  it("cannot be dismissed; a split without a point shows an error and sends nothing; a shell failure shows its text", async () => {
    const fake = mount({ desktop_state: signedIn(), resolve_idle_return: () => Promise.reject("split needs a chosen point") });
    await appShown();
    act(() => fake.emit("idle-return-prompt", prompt));
    const dialog = await screen.findByRole("dialog", { name: "Welcome back" });
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("dialog", { name: "Welcome back" })).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("Split at"), { target: { value: "" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Split here" }));
    expect((await within(dialog).findByRole("alert")).textContent).not.toBe("");
    expect(fake.names()).not.toContain("resolve_idle_return");
    fireEvent.change(within(dialog).getByLabelText("Split at"), { target: { value: "2024-05-01T09:10" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Split here" }));
    await waitFor(() => expect(within(dialog).getByRole("alert").textContent).toBe("split needs a chosen point"));
    const args = fake.calls.find(([name]) => name === "resolve_idle_return")?.[1] as Record<string, string>;
    expect(args.splitAt).toBe(new Date(2024, 4, 1, 9, 10).toISOString());
    expect((within(dialog).getByRole("button", { name: "Keep" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a nudge waits behind an open welcome-back prompt and shows once it is resolved", async () => {
    const fake = mount({ desktop_state: signedIn(), resolve_idle_return: () => null });
    await appShown();
    act(() => {
      fake.emit("idle-return-prompt", prompt);
      fake.emit("no-timer-nudge", { activeMinutes: 25 });
    });
    await screen.findByRole("dialog", { name: "Welcome back" });
    expect(document.querySelector("[data-slot=no-timer-nudge]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    await waitFor(() => expect(document.querySelector("[data-slot=no-timer-nudge]")?.textContent).toContain("You’ve been active for 25 minutes with no timer running."));
  });

  it("the nudge's Start invokes start_timer and goes; a failure shows the shell's text", async () => {
    let fail = true;
    const fake = mount({ desktop_state: signedIn(), start_timer: () => (fail ? Promise.reject("app not ready") : null) });
    await appShown();
    act(() => fake.emit("no-timer-nudge", { activeMinutes: 20 }));
    const nudge = await waitFor(() => document.querySelector("[data-slot=no-timer-nudge]") as HTMLElement);
    fireEvent.click(within(nudge).getByRole("button", { name: "Start" }));
    expect((await within(nudge).findByRole("alert")).textContent).toBe("app not ready");
    fail = false;
    fireEvent.click(within(nudge).getByRole("button", { name: "Start" }));
    await waitFor(() => expect(document.querySelector("[data-slot=no-timer-nudge]")).toBeNull());
  });

  it("a timer that starts anywhere hides the nudge", async () => {
    const fake = mount({ desktop_state: signedIn() });
    await appShown();
    act(() => fake.emit("no-timer-nudge", { activeMinutes: 20 }));
    await waitFor(() => expect(document.querySelector("[data-slot=no-timer-nudge]")).not.toBeNull());
    act(() => fake.client.setQueryData(["timer"], { entry: { id: "e1", startedAt: new Date().toISOString() } }));
    await waitFor(() => expect(document.querySelector("[data-slot=no-timer-nudge]")).toBeNull());
  });
});
