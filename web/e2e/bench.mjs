// Figures for the built page (not a test; never fails on a number):
//   node e2e/bench.mjs [runs]
// The production bundle's JS and CSS sizes, raw, gzip (level 9) and Brotli
// (quality 11), and the entry document's first paint and first contentful
// paint in headless Chromium, served under /app/, each load on a fresh page.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { distDir, launchBrowser, requireDist, serveStatic } from "./support.mjs";

requireDist();
const runs = Number(process.argv[2] ?? 20);

const assets = join(distDir, "assets");
const rows = readdirSync(assets)
  .filter((name) => name.endsWith(".js") || name.endsWith(".css"))
  .map((name) => {
    const bytes = readFileSync(join(assets, name));
    return {
      file: name,
      raw: bytes.length,
      gzip: gzipSync(bytes, { level: 9 }).length,
      brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
    };
  });
console.table(rows);

const server = await serveStatic(distDir, "/app/");
const browser = await launchBrowser();
const paints = { "first-paint": [], "first-contentful-paint": [] };
try {
  for (let i = 0; i < runs; i++) {
    const page = await browser.context.newPage();
    await page.goto(server.url, { waitUntil: "load" });
    await page.locator("#root h1").waitFor();
    const entries = await page.evaluate(() =>
      performance.getEntriesByType("paint").map((e) => [e.name, e.startTime]),
    );
    for (const [name, time] of entries) paints[name]?.push(time);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor(sorted.length / 2)];
};
for (const [name, values] of Object.entries(paints)) {
  const min = Math.min(...values);
  const max = Math.max(...values);
  console.log(`${name}: median ${median(values).toFixed(1)} ms, min ${min.toFixed(1)}, max ${max.toFixed(1)} (${values.length} loads)`);
}
