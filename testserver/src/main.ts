/**
 * node dist/main.js [--port N] [--https-cert FILE --https-key FILE]
 * Listens on 127.0.0.1 (port N, or a free one), prints exactly one first line
 * "listening on http://127.0.0.1:PORT" (https:// with a certificate and key
 * in PEM files), and runs until SIGTERM or SIGINT.
 */
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { createServer, type RunningServer } from "./server.js";
import { createState } from "./state.js";

const USAGE = "usage: node dist/main.js [--port N] [--https-cert FILE --https-key FILE]";

function fail(message: string, code: number): never {
  process.stderr.write(`quorvelin-testserver: ${message}\n`);
  process.exit(code);
}

interface Args {
  port: number;
  tls: { cert: Buffer; key: Buffer } | undefined;
}

function parseCommandLine(argv: string[]): Args {
  let values: {
    port?: string | undefined;
    help?: boolean | undefined;
    "https-cert"?: string | undefined;
    "https-key"?: string | undefined;
  };
  try {
    ({ values } = parseArgs({
      args: argv,
      options: {
        port: { type: "string", short: "p" },
        help: { type: "boolean", short: "h" },
        "https-cert": { type: "string" },
        "https-key": { type: "string" },
      },
      strict: true,
      allowPositionals: false,
    }));
  } catch (error) {
    fail(`${(error as Error).message}\n${USAGE}`, 2);
  }
  if (values.help) {
    process.stdout.write(`${USAGE}\n`);
    process.exit(0);
  }
  let port = 0;
  if (values.port !== undefined) {
    if (!/^\d{1,5}$/.test(values.port) || Number(values.port) > 65535) {
      fail(`invalid port "${values.port}"\n${USAGE}`, 2);
    }
    port = Number(values.port);
  }
  const certFile = values["https-cert"];
  const keyFile = values["https-key"];
  if ((certFile === undefined) !== (keyFile === undefined)) {
    fail(`--https-cert and --https-key go together\n${USAGE}`, 2);
  }
  let tls: Args["tls"];
  if (certFile !== undefined && keyFile !== undefined) {
    try {
      tls = { cert: readFileSync(certFile), key: readFileSync(keyFile) };
    } catch (error) {
      fail(`cannot read the certificate: ${(error as Error).message}`, 2);
    }
  }
  return { port, tls };
}

async function main(): Promise<void> {
  const { port, tls } = parseCommandLine(process.argv.slice(2));

  // Signal handlers go in before the first line is printed: a parent may send
  // SIGTERM as soon as it has read it.
  let server: RunningServer | null = null;
  let stopping = false;
  const stop = (signal: NodeJS.Signals) => {
    if (stopping) process.exit(signal === "SIGINT" ? 130 : 143);
    stopping = true;
    if (!server) process.exit(0);
    server.close().then(
      () => process.exit(0),
      (error: unknown) => fail(`error while closing: ${(error as Error).message}`, 1),
    );
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);

  server = await createServer(createState(), {
    port,
    ...(tls ? { tls } : {}),
  }).catch((error: unknown) =>
    fail(`cannot listen on 127.0.0.1:${port}: ${(error as Error).message}`, 1),
  );
  if (stopping) {
    await server.close();
    process.exit(0);
  }
  process.stdout.write(`listening on ${server.origin}\n`);
}

void main();
