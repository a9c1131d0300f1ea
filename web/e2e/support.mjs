// Shared helpers for the browser tests: a static server for web/dist and a
// headless Debian Chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { createServer, request as httpRequest } from "node:http";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { after, before, beforeEach } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const webRoot = resolve(here, "..");
export const distDir = join(webRoot, "dist");
/** The kit's demo page, built beside the product by `npm run build`. */
export const distKitDir = join(webRoot, "dist-kit");
export const artifactsDir = join(here, "artifacts");
/** The stand-in server, built by `npm run build` in testserver/. */
export const testServerMain = resolve(webRoot, "..", "testserver", "dist", "main.js");
export const chromiumPath = process.env.QUORVELIN_CHROMIUM ?? "/usr/bin/chromium";

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".webmanifest": "application/manifest+json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

/** Fails with a clear message when the page has not been built. */
export function requireDist() {
  if (!existsSync(join(distDir, "index.html"))) {
    throw new Error(
      `web/dist/index.html is missing: build the page first with \`npm run build\` (looked in ${distDir})`,
    );
  }
}

/** Passes a request on to `origin` and streams its reply back. */
function proxy(req, res, origin) {
  const target = new URL(req.url ?? "/", origin);
  const forward = httpRequest(target, { method: req.method, headers: { ...req.headers, host: target.host } }, (reply) => {
    res.writeHead(reply.statusCode ?? 502, reply.headers);
    reply.pipe(res);
  });
  forward.on("error", (error) => {
    if (!res.headersSent) res.writeHead(502).end(String(error));
    else res.destroy();
  });
  res.on("close", () => forward.destroy());
  req.pipe(forward);
}

/**
 * Serves `root` on 127.0.0.1 on a free port under the URL prefix `prefix`
 * (e.g. "/app/"), the way the agent serves the page under a sub-path. With
 * `api`, requests under /api/ go on to that origin, as they would reach the
 * service from its own web page.
 */
export async function serveStatic(root, prefix = "/", { api } = {}) {
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      if (api && url.pathname.startsWith("/api/")) {
        proxy(req, res, api);
        return;
      }
      if (req.method !== "GET" && req.method !== "HEAD") {
        res.writeHead(405).end();
        return;
      }
      if (!url.pathname.startsWith(prefix)) {
        res.writeHead(404).end("not found");
        return;
      }
      let rel = decodeURIComponent(url.pathname.slice(prefix.length));
      if (rel === "" || rel.endsWith("/")) rel += "index.html";
      const file = normalize(join(root, rel));
      if (file !== root && !file.startsWith(root + sep)) {
        res.writeHead(403).end();
        return;
      }
      const info = await stat(file).catch(() => null);
      if (!info?.isFile()) {
        res.writeHead(404).end("not found");
        return;
      }
      const body = await readFile(file);
      res.writeHead(200, {
        "content-type": MIME[extname(file)] ?? "application/octet-stream",
        "content-length": body.length,
        "cache-control": "no-store",
      });
      res.end(req.method === "HEAD" ? undefined : body);
    } catch (error) {
      res.writeHead(500).end(String(error));
    }
  });
  await new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", ok);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    url: `http://127.0.0.1:${port}${prefix}`,
    close: () =>
      new Promise((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/** Starts a headless Chromium on a fresh temporary profile. */
export async function launchBrowser() {
  if (!existsSync(chromiumPath)) {
    throw new Error(`Chromium not found at ${chromiumPath}: install the Debian package \`chromium\``);
  }
  const profile = await mkdtemp(join(tmpdir(), "quorvelin-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1024, height: 700 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Saves a full-page screenshot to e2e/artifacts/NAME.png; returns the path. */
export async function screenshot(page, name) {
  await mkdir(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

/**
 * Starts the stand-in server on a free port. Gives its origin, `call` for
 * its API and test routes, and `close`.
 */
export async function startTestServer() {
  if (!existsSync(testServerMain)) {
    throw new Error(`${testServerMain} is missing: build the stand-in server first (npm run build in testserver/)`);
  }
  const child = spawn(process.execPath, [testServerMain], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((ok, fail) => {
    lines.once("line", ok);
    child.once("exit", (code) => fail(new Error(`stand-in server exited (${code}) before listening`)));
  });
  const origin = /^listening on (\S+)$/.exec(first)?.[1];
  if (!origin) throw new Error(`stand-in server said: ${first}`);
  const call = async (method, path, body) => {
    const response = await fetch(`${origin}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, body: text === "" ? null : JSON.parse(text) };
  };
  return {
    origin,
    call,
    close: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((ok) => child.once("exit", ok));
      child.kill("SIGTERM");
      await exited;
    },
  };
}

/**
 * The set-up of a browser test file, as hooks on it: `root` served under
 * `prefix` and a browser, started before the file's tests and closed after
 * them. With `standIn`, the stand-in server too: requests under /api/ reach
 * it, as the agent serves the page, and it is reset before each test. The
 * returned object's `server`, `browser` and (with `standIn`) `api` are there
 * once the tests run.
 */
export function useBrowserSuite({ root = distDir, prefix = "/app/", standIn = false } = {}) {
  const suite = { api: null, server: null, browser: null };
  before(async () => {
    if (standIn) suite.api = await startTestServer();
    suite.server = await serveStatic(root, prefix, standIn ? { api: suite.api.origin } : {});
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
    await suite.api?.close();
  });
  if (standIn) beforeEach(() => suite.api.call("POST", "/__test/reset"));
  return suite;
}
