// The entry document applies the stored theme before the page's own code runs.
import assert from "node:assert/strict";
import { test } from "node:test";
import { requireDist, useBrowserSuite } from "./support.mjs";

requireDist();

const suite = useBrowserSuite();

/**
 * The root's data-theme as the entry document leaves it, read before the
 * page's module script runs: the module's request is held until it is read.
 */
async function themeBeforeScripts(stored, colorScheme) {
  const page = await suite.browser.context.newPage();
  await page.emulateMedia({ colorScheme });
  if (stored !== null) await page.addInitScript((value) => localStorage.setItem("quorvelin.theme", value), stored);
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route("**/assets/*.js", async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(suite.server.url, { waitUntil: "commit" });
  await page.waitForFunction(() => document.head.querySelector("script:not([src])") !== null);
  const early = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  release();
  await page.locator("#root h1").waitFor();
  const late = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  await page.close();
  return { early, late };
}

for (const [stored, scheme, theme] of [
  ["light", "dark", "light"],
  ["dark", "light", "dark"],
  ["system", "light", "light"],
  ["system", "dark", "dark"],
  ["blue", "light", "light"],
  [null, "dark", "dark"],
]) {
  test(`stored ${stored} with the system ${scheme}: ${theme} before the first paint`, async () => {
    assert.deepEqual(await themeBeforeScripts(stored, scheme), { early: theme, late: theme });
  });
}
