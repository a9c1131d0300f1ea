// The updater's endpoint, the package downloads, the crash-report upload, and
// HTTPS with a certificate made for the test.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { get as httpsGet } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";
import { startServerProcess, stopServerProcess, useTestServer } from "../testing.js";

describe("updates and crash reports", () => {
  const server = useTestServer({ reset: false });
  const state = server.state;

  const put = (path: string, body: string | Uint8Array) =>
    fetch(`${server.origin}${path}`, { method: "PUT", body });

  test("the endpoint answers 204 until a release or a status is scripted", async () => {
    const url = `${server.origin}/api/updates/linux/x86_64/0.2.6`;
    const first = await fetch(url);
    assert.equal(first.status, 204);
    assert.equal(await first.text(), "");

    const release = { version: "0.2.7", url: `${server.origin}/packages/q`, signature: "c2ln" };
    assert.equal((await put("/__test/updates", JSON.stringify({ release }))).status, 200);
    const offered = await fetch(url);
    assert.equal(offered.status, 200);
    assert.deepEqual(await offered.json(), release);

    await put("/__test/updates", JSON.stringify({ status: 503, release }));
    assert.equal((await fetch(url)).status, 503);
    assert.equal((await put("/__test/updates", JSON.stringify({ status: "x" }))).status, 400);
    assert.deepEqual(
      state.requests.filter((r) => r.path.startsWith("/api/updates/")).map((r) => r.status),
      [204, 200, 503],
    );
  });

  test("packages come back byte for byte, or cut short when asked", async () => {
    const bytes = new Uint8Array([0, 255, 10, 13, 0xc3, 0x28, 7]);
    assert.equal((await put("/__test/packages/whole", bytes)).status, 200);
    const whole = await fetch(`${server.origin}/packages/whole`);
    assert.deepEqual(new Uint8Array(await whole.arrayBuffer()), bytes);

    await put("/__test/packages/cut?cutAt=3", bytes);
    const cut = await fetch(`${server.origin}/packages/cut`);
    assert.equal(cut.headers.get("content-length"), String(bytes.length));
    await assert.rejects(cut.arrayBuffer());

    assert.equal((await fetch(`${server.origin}/packages/missing`)).status, 404);
  });

  test("crash reports are kept as they were posted", async () => {
    const response = await fetch(`${server.origin}/post/bp/crash/postBP.php`, {
      method: "POST",
      headers: { "content-type": "multipart/form-data; boundary=b" },
      body: "--b\r\n...--b--\r\n",
    });
    assert.equal(response.status, 200);
    const listed = await fetch(`${server.origin}/__test/crash-reports`);
    assert.deepEqual(await listed.json(), {
      reports: [{ contentType: "multipart/form-data; boundary=b", body: "--b\r\n...--b--\r\n" }],
    });
  });
});

test("with --https-cert and --https-key the server speaks HTTPS with that certificate", async () => {
  const dir = mkdtempSync(join(tmpdir(), "testserver-tls-"));
  try {
    const key = join(dir, "key.pem");
    const cert = join(dir, "cert.pem");
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
      "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
      "-addext", "subjectAltName=IP:127.0.0.1",
    ], { stdio: "ignore" });
    const server = await startServerProcess(["--https-cert", cert, "--https-key", key], { https: true });
    try {
      const status = await new Promise<number>((resolve, reject) => {
        httpsGet(`${server.origin}/health`, { ca: readFileSync(cert) }, (res) => {
          res.resume();
          resolve(res.statusCode ?? 0);
        }).on("error", reject);
      });
      assert.equal(status, 200);
      // Without the certificate the client refuses the server.
      await assert.rejects(
        new Promise((resolve, reject) => httpsGet(`${server.origin}/health`, resolve).on("error", reject)),
      );
    } finally {
      await stopServerProcess(server.child, "SIGTERM");
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
