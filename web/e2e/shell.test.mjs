// The plain web page against the stand-in server: the shell, navigation and the timer.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";
import { requireDist, screenshot, useBrowserSuite } from "./support.mjs";

requireDist();

// Served under a sub-path, as the agent does; /api/ reaches the stand-in server.
const suite = useBrowserSuite({ standIn: true });

beforeEach(async () => {
  await suite.api.call("PUT", "/__test/catalog", {
    projects: [
      { id: "p1", name: "Design" },
      { id: "p2", name: "Design review" },
    ],
    tasks: [{ id: "t1", projectId: "p1", name: "Sketch" }],
  });
});

/** A page that collects script errors and failed requests. */
async function openPage(options = {}) {
  const page = await suite.browser.context.newPage();
  if (options.viewport) await page.setViewportSize(options.viewport);
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("response", (res) => {
    if (res.status() >= 400 && new URL(res.url()).pathname !== "/favicon.ico") problems.push(`${res.url()} ${res.status()}`);
  });
  await page.goto(suite.server.url);
  return { page, problems };
}

const pill = (page) => page.locator(".timer-pill");

test("the shell shows the timeline with the account's e-mail and the timer bar", async () => {
  const { page, problems } = await openPage();
  await page.locator("[data-page=timeline]").waitFor();
  await page.getByText("ada@example.com").waitFor();
  assert.equal(await page.locator("[data-screen=timeline] [data-not-built]").textContent(), "The Timeline screen is not built yet.");
  assert.equal(await pill(page).getAttribute("data-state"), "idle");
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quorvelin.me")));
  assert.equal(stored.user.email, "ada@example.com");
  await screenshot(page, "shell-timeline");
  assert.deepEqual(problems, []);
  await page.close();
});

test("sidebar links navigate in the page, and Back returns", async () => {
  const { page } = await openPage();
  const nav = page.getByRole("navigation", { name: "Primary" }).first();
  await nav.getByRole("link", { name: "Projects" }).click();
  await page.locator("[data-page=projects]").waitFor();
  assert.equal(new URL(page.url()).pathname, "/app/projects");
  assert.equal(await nav.getByRole("link", { name: "Projects" }).getAttribute("aria-current"), "page");
  await nav.getByRole("link", { name: "Timer" }).click();
  await page.locator("header[data-screen=timer]").waitFor();
  await page.goBack();
  await page.locator("[data-page=projects]").waitFor();
  await page.close();
});

test("the timer starts from a typed project and stops, and follows a stop made elsewhere", async () => {
  const { page, problems } = await openPage();
  await page.getByRole("navigation", { name: "Primary" }).first().getByRole("link", { name: "Timer" }).click();
  const panel = page.locator("header[data-screen=timer]");
  await panel.waitFor();
  await page.getByRole("combobox", { name: "Project" }).fill("design");
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Start", exact: true }).click();
  await page.locator("header[data-screen=timer][data-running=true]").waitFor();
  const running = await suite.api.call("GET", "/api/timer");
  assert.equal(running.body.entry.projectId, "p1");
  assert.equal(await page.getByRole("combobox", { name: "Project" }).inputValue(), "Design");
  await screenshot(page, "shell-timer-running");

  await page.getByRole("button", { name: "Stop", exact: true }).click();
  await page.locator("header[data-screen=timer][data-running=false]").waitFor();
  assert.deepEqual((await suite.api.call("GET", "/api/timer")).body, { entry: null });

  // The tray of the agent, or another browser: the event stream brings the change.
  await suite.api.call("POST", "/api/timer/continue", {});
  await page.locator("header[data-screen=timer][data-running=true]").waitFor();
  await suite.api.call("POST", "/api/timer/stop", {});
  await page.locator("header[data-screen=timer][data-running=false]").waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test("the s key starts and stops the timer outside text fields", async () => {
  const { page } = await openPage();
  await pill(page).waitFor();
  await page.locator("body").click({ position: { x: 600, y: 400 } });
  await page.keyboard.press("s");
  await page.locator(".timer-pill[data-state=running]").waitFor();
  assert.equal(await page.locator("[data-timer-label]").textContent(), "No project");
  await page.keyboard.press("s");
  await page.locator(".timer-pill[data-state=idle]").waitFor();
  await page.getByRole("combobox", { name: "Project" }).fill("s");
  assert.deepEqual((await suite.api.call("GET", "/api/timer")).body, { entry: null });
  await page.close();
});

test("a phone at the app root moves on to the timer", async () => {
  const { page } = await openPage({ viewport: { width: 390, height: 760 } });
  await page.locator("header[data-screen=timer]").waitFor();
  assert.equal(new URL(page.url()).pathname, "/app/timer");
  assert.equal(await page.locator("aside").isVisible(), false);
  assert.equal(await page.locator("[data-slot=mobile-nav]").isVisible(), true);
  await screenshot(page, "shell-phone-timer");
  await page.close();
});
