// Runs the compiled tests (dist/**/*.test.js) with node's test runner.
// Files are listed explicitly: node 20's default patterns would also take
// dist/routes/test.js (the /__test/ routes) for a test file.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";

const files = readdirSync("dist", { recursive: true })
  .map(String)
  .filter((name) => name.endsWith(".test.js"))
  .sort()
  .map((name) => join("dist", name));
if (files.length === 0) {
  console.error("testserver: no dist/**/*.test.js; run npm run build first");
  process.exit(1);
}
const result = spawnSync(
  process.execPath,
  ["--test", "--test-concurrency=1", ...process.argv.slice(2), ...files],
  { stdio: "inherit" },
);
process.exit(result.status ?? 1);
