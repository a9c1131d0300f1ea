// Runs the browser tests (e2e/*.test.mjs) with node's test runner against an
// already built web/dist. Exits non-zero when a test fails or dist is missing.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumPath, distDir, testServerMain } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));

if (!existsSync(join(distDir, "index.html"))) {
  console.error(`e2e: ${distDir}/index.html is missing; build the page first: npm run build`);
  process.exit(1);
}
if (!existsSync(testServerMain)) {
  // The page's browser tests talk to the stand-in server.
  const built = spawnSync("npm", ["run", "build"], { cwd: join(here, "..", "..", "testserver"), stdio: "inherit" });
  if (built.status !== 0) {
    console.error("e2e: the stand-in server did not build");
    process.exit(1);
  }
}
if (!existsSync(chromiumPath)) {
  console.error(`e2e: no Chromium at ${chromiumPath}; install the Debian package "chromium"`);
  process.exit(1);
}

const files = readdirSync(here)
  .filter((name) => name.endsWith(".test.mjs"))
  .sort()
  .map((name) => join(here, name));
if (files.length === 0) {
  console.error(`e2e: no *.test.mjs files in ${here}`);
  process.exit(1);
}

const result = spawnSync(
  process.execPath,
  ["--test", "--test-concurrency=1", ...process.argv.slice(2), ...files],
  { stdio: "inherit" },
);
process.exit(result.status ?? 1);
