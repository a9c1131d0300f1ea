import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { distDir, launchBrowser, requireDist, screenshot, serveStatic } from "./support.mjs";

requireDist();

let server;
let browser;

before(async () => {
  // Served under a sub-path, as the agent does (quorvelin://localhost/app/).
  server = await serveStatic(distDir, "/app/");
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test("the built page renders the product name with React", async () => {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    // Failed loads are checked below, by URL, from the responses themselves.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      errors.push(message.text());
    }
  });
  const failed = [];
  page.on("requestfailed", (request) => failed.push(`${request.url()} (${request.failure()?.errorText})`));
  page.on("response", (res) => {
    // The browser asks for /favicon.ico on its own; the page has no icon yet.
    if (res.status() >= 400 && new URL(res.url()).pathname !== "/favicon.ico") {
      failed.push(`${res.url()} (${res.status()})`);
    }
  });

  const response = await page.goto(server.url, { waitUntil: "load" });
  assert.equal(response?.status(), 200);

  // The entry document has an empty #root: the heading exists only if the bundle ran.
  const heading = page.locator("#root h1");
  await heading.waitFor({ state: "visible", timeout: 10_000 });
  assert.equal(await heading.textContent(), "Quorvelin");
  assert.equal(
    await page.locator("#root p").textContent(),
    "The web application is being built.",
  );

  // Tailwind's stylesheet loaded and applied (the heading is 2.25rem = 36px).
  const fontSize = await heading.evaluate((el) => el.ownerDocument.defaultView.getComputedStyle(el).fontSize);
  assert.equal(fontSize, "36px");

  await screenshot(page, "placeholder");
  assert.deepEqual(failed, [], "every request the page made succeeded");
  assert.deepEqual(errors, [], "no script or console errors");
  await page.close();
});
