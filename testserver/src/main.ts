/**
 * node dist/main.js [--port N]
 * Listens on 127.0.0.1 (port N, or a free one), prints exactly one first line
 * "listening on http://127.0.0.1:PORT", and runs until SIGTERM or SIGINT.
 */
import { parseArgs } from "node:util";
import { createServer, type RunningServer } from "./server.js";
import { createState } from "./state.js";

const USAGE = "usage: node dist/main.js [--port N]";

function fail(message: string, code: number): never {
  process.stderr.write(`quorvelin-testserver: ${message}\n`);
  process.exit(code);
}

function parsePort(argv: string[]): number {
  let values: { port?: string | undefined; help?: boolean | undefined };
  try {
    ({ values } = parseArgs({
      args: argv,
      options: { port: { type: "string", short: "p" }, help: { type: "boolean", short: "h" } },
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
  if (values.port === undefined) return 0;
  if (!/^\d{1,5}$/.test(values.port) || Number(values.port) > 65535) {
    fail(`invalid port "${values.port}"\n${USAGE}`, 2);
  }
  return Number(values.port);
}

async function main(): Promise<void> {
  const port = parsePort(process.argv.slice(2));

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

  server = await createServer(createState(), { port }).catch((error: unknown) =>
    fail(`cannot listen on 127.0.0.1:${port}: ${(error as Error).message}`, 1),
  );
  if (stopping) {
    await server.close();
    process.exit(0);
  }
  process.stdout.write(`listening on ${server.origin}\n`);
}

void main();
