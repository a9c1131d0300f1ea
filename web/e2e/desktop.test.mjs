// The page as the agent shows it, with a fake of the agent's script object
// injected before the page's scripts, against the stand-in server.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";
import { requireDist, screenshot, useBrowserSuite } from "./support.mjs";

requireDist();

const TOKEN = "desktop-token";

const suite = useBrowserSuite({ standIn: true });

beforeEach(async () => {
  await suite.api.call("PUT", "/__test/tokens", { accessTokens: [TOKEN] });
});

/**
 * Runs in the page before its scripts: a fake agent whose commands answer
 * from `window.__fake` and are recorded there; tests emit events through it.
 */
function installFakeAgent({ serverUrl, token, signedIn, withListen }) {
  const listeners = new Map();
  const fake = {
    state: {
      signedIn,
      serverUrl,
      deviceName: "Test Machine",
      capturePaused: false,
      privateMode: false,
      captureSupported: true,
      permissions: { accessibility: "granted" },
      signedOutReason: null,
    },
    calls: [],
    spans: [],
    emit(name, payload) {
      for (const handler of listeners.get(name) ?? []) handler({ event: name, payload });
    },
  };
  const commands = {
    desktop_state: () => structuredClone(fake.state),
    sign_in: () => {
      fake.state.signedIn = true;
      setTimeout(() => fake.emit("auth-changed", true), 0);
      return null;
    },
    sign_out: () => {
      fake.state.signedIn = false;
      setTimeout(() => fake.emit("auth-changed", false), 0);
      return null;
    },
    get_access_token: () => (fake.state.signedIn ? token : null),
    refresh_access_token: () => token,
    reject_access_token: () => null,
    captured_today: () => fake.spans,
    resolve_idle_return: () => null,
    start_timer: () => null,
  };
  const agent = {
    core: {
      invoke: async (command, args) => {
        fake.calls.push({ command, args: args ?? null });
        const handler = commands[command];
        if (!handler) throw `Command ${command} not found`;
        return handler(args);
      },
    },
    window: { getCurrentWindow: () => ({ setTheme: (theme) => fake.calls.push({ command: "setTheme", args: theme }) }) },
  };
  if (withListen) {
    agent.event = {
      listen: async (name, handler) => {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return () => listeners.get(name).delete(handler);
      },
    };
  }
  window.__fake = fake;
  window.__QUORVELIN__ = agent;
}

async function openAgentPage({ signedIn = true, withListen = true } = {}) {
  const page = await suite.browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.addInitScript(installFakeAgent, { serverUrl: suite.server.origin, token: TOKEN, signedIn, withListen });
  await page.goto(suite.server.url);
  return { page, problems };
}

const calls = (page, command) =>
  page.evaluate((name) => window.__fake.calls.filter((c) => c.command === name).map((c) => c.args), command);

test("sign in through the agent, then the signed-in shell talks to the server with the agent's token", async () => {
  const { page, problems } = await openAgentPage({ signedIn: false });
  await page.getByRole("heading", { name: "Sign in" }).waitFor();
  const field = page.getByLabel("Server URL");
  assert.equal(await field.inputValue(), suite.server.origin);
  await screenshot(page, "desktop-sign-in");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("button", { name: "Sign out" }).waitFor();
  await page.getByText("ada@example.com").waitFor();
  assert.deepEqual(await calls(page, "sign_in"), [{ serverUrl: suite.server.origin }]);
  assert.ok((await calls(page, "get_access_token")).length > 0);
  await screenshot(page, "desktop-signed-in");

  // The timer goes through the server with the bearer token.
  await page.getByRole("button", { name: "Start", exact: true }).click();
  await page.locator(".timer-pill[data-state=running]").waitFor();
  assert.notEqual((await suite.api.call("GET", "/api/timer")).body.entry, null);
  await page.locator(".timer-pill").getByRole("button", { name: "Stop" }).click();
  await page.locator(".timer-pill[data-state=idle]").waitFor();
  assert.deepEqual((await suite.api.call("GET", "/api/timer")).body, { entry: null });

  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("heading", { name: "Sign in" }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

for (const [button, action] of [
  ["Keep", "keep"],
  ["Discard", "discard"],
  ["Split here", "split"],
]) {
  test(`the welcome-back dialog resolves ${action} through the agent`, async () => {
    const { page } = await openAgentPage();
    await page.getByRole("button", { name: "Sign out" }).waitFor();
    const awayStart = new Date(Date.now() - 40 * 60_000).toISOString();
    const awayEnd = new Date(Date.now() - 60_000).toISOString();
    await page.evaluate((prompt) => window.__fake.emit("idle-return-prompt", prompt), { entryId: "e1", awayStart, awayEnd });
    const dialog = page.getByRole("dialog", { name: "Welcome back" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await dialog.isVisible(), true);
    if (action === "split") await dialog.getByLabel("Split at").fill("2030-01-02T03:04");
    if (action === "keep") await screenshot(page, "desktop-welcome-back");
    await dialog.getByRole("button", { name: button }).click();
    await dialog.waitFor({ state: "detached" });
    const [args] = await calls(page, "resolve_idle_return");
    assert.equal(args.action, action);
    assert.equal(args.entryId, "e1");
    assert.equal(args.awayStart, awayStart);
    assert.ok(args.awayEnd > awayEnd, "the away end is the time of resolving");
    const localSplit = await page.evaluate(() => new Date(2030, 0, 2, 3, 4).toISOString());
    assert.equal(args.splitAt, action === "split" ? localSplit : null);
    await page.close();
  });
}

test("the tray's captured-today item opens the dialog with the day's spans", async () => {
  const { page } = await openAgentPage();
  await page.getByRole("button", { name: "Sign out" }).waitFor();
  await page.evaluate(() => {
    window.__fake.spans = [
      { id: 1, app: "Editor", title: "notes.md — a long window title", start: "2024-05-01T09:05:00.000Z", end: "2024-05-01T09:41:30.500Z", idle: false, uploaded: true },
      { id: 2, app: "Editor", title: "", start: "2024-05-01T09:41:30.500Z", end: "2024-05-01T10:00:00.000Z", idle: true, uploaded: false },
    ];
    window.__fake.emit("show-captured-today");
  });
  const dialog = page.getByRole("dialog", { name: "What I captured today" });
  await dialog.waitFor();
  assert.equal(await dialog.locator("tbody tr").count(), 2);
  assert.equal(await dialog.locator("tbody tr").first().locator("td").first().textContent(), "09:05–09:41");
  assert.equal(await dialog.locator("tbody tr[data-idle]").count(), 1);
  await screenshot(page, "desktop-captured-today");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.close();
});

test("the nudge starts a timer through the agent", async () => {
  const { page } = await openAgentPage();
  await page.getByRole("button", { name: "Sign out" }).waitFor();
  await page.evaluate(() => window.__fake.emit("no-timer-nudge", { activeMinutes: 23 }));
  const nudge = page.locator("[data-slot=no-timer-nudge]");
  await nudge.waitFor();
  assert.match(await nudge.textContent(), /You’ve been active for 23 minutes with no timer running\./);
  await nudge.getByRole("button", { name: "Start" }).click();
  await nudge.waitFor({ state: "detached" });
  assert.deepEqual(await calls(page, "start_timer"), [null]);
  await page.close();
});

test("an object without event.listen is no bridge: the plain shell, and no command is invoked", async () => {
  const { page } = await openAgentPage({ withListen: false });
  await page.locator("[data-page=timeline]").waitFor();
  await page.getByText("ada@example.com").waitFor();
  assert.equal(await page.getByRole("button", { name: "Sign out" }).count(), 0);
  assert.deepEqual(await page.evaluate(() => window.__fake.calls), []);
  await page.close();
});
