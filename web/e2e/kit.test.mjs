// The kit's demo page in Chromium, dark and light: palette, fonts, the phone
// layout's control heights, and screenshots saved to e2e/artifacts/.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { distKitDir, screenshot, useBrowserSuite } from "./support.mjs";

if (!existsSync(join(distKitDir, "index.html"))) {
  throw new Error(`${distKitDir}/index.html is missing: build with \`npm run build\``);
}

const suite = useBrowserSuite({ root: distKitDir, prefix: "/kit/" });

/** Opens the kit page with a stored theme choice, fonts loaded; collects page errors. */
async function openKit(choice, viewport) {
  const page = await suite.browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    // Failed loads are checked by URL from the responses below.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) errors.push(message.text());
  });
  page.on("response", (res) => {
    // The browser asks for /favicon.ico on its own; the demo page has no icon.
    if (res.status() >= 400 && new URL(res.url()).pathname !== "/favicon.ico") errors.push(`${res.url()} (${res.status()})`);
  });
  await page.addInitScript((value) => localStorage.setItem("quorvelin.theme", value), choice);
  await page.goto(suite.server.url, { waitUntil: "load" });
  await page.locator('[data-screen="kit"]').waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

const rootVar = (page, name) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

for (const [theme, background, text, accent] of [
  ["dark", "rgb(14, 16, 20)", "#e7eaf0", "#f5b84a"],
  ["light", "rgb(244, 242, 237)", "#16181d", "#805400"],
]) {
  test(`the kit in the ${theme} theme`, async () => {
    const { page, errors } = await openKit(theme);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), background);
    assert.equal(await rootVar(page, "--color-text"), text);
    assert.equal(await rootVar(page, "--color-accent"), accent);

    // The page's fonts are the Geist files, loaded.
    const families = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replaceAll('"', "")),
    );
    assert.ok(families.includes("Geist Variable"), `loaded: ${families}`);
    assert.ok(families.includes("Geist Mono Variable"), `loaded: ${families}`);

    // Every kit component marks itself.
    for (const slot of ["button", "badge", "input", "panel", "panel-title", "select-trigger", "table", "list-item", "mark"]) {
      assert.ok((await page.locator(`[data-slot="${slot}"]`).count()) > 0, `a ${slot} is on the page`);
    }
    // The primary button is filled with the accent and a 2.25rem minimum height.
    const primary = page.locator('[data-demo="buttons"] [data-slot="button"]').first();
    const box = await primary.boundingBox();
    assert.ok(box && box.height >= 36, `button height ${box?.height}`);

    await screenshot(page, `kit-${theme}`);

    await page.getByRole("button", { name: "Open dialog" }).click();
    await page.locator('[data-slot="dialog-content"]').waitFor();
    assert.equal(await page.getByRole("button", { name: "Close" }).count(), 1);
    await screenshot(page, `kit-${theme}-dialog`);
    await page.keyboard.press("Escape");
    await page.locator('[data-slot="dialog-content"]').waitFor({ state: "detached" });

    assert.deepEqual(errors, []);
    await page.close();
  });
}

test("choosing a theme in the page switches the palette without a reload and theme-color follows", async () => {
  const { page } = await openKit("dark");
  await page.getByRole("combobox", { name: "Theme" }).click();
  await page.getByRole("option", { name: "Light" }).click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  assert.equal(await page.evaluate(() => localStorage.getItem("quorvelin.theme")), "light");
  assert.equal(await page.locator('meta[name="theme-color"]').getAttribute("content"), "#f4f2ed");
  await page.close();
});

test("in the phone layout every control is at least 2.75rem high", async () => {
  const { page } = await openKit("dark", { width: 600, height: 900 });
  const heights = await page.evaluate(() =>
    [...document.querySelectorAll('[data-slot="button"], [data-slot="input"], [data-slot="select-trigger"], label:has(> input[type="checkbox"])')].map(
      (el) => [el.getAttribute("data-slot") ?? "checkbox", el.getBoundingClientRect().height],
    ),
  );
  assert.ok(heights.length > 10);
  for (const [slot, height] of heights) assert.ok(height >= 44, `${slot} is ${height}px high`);
  await screenshot(page, "kit-phone");
  await page.close();
});
