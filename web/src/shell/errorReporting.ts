/**
 * The page's glue to a crash-report client. The bootstrap starts it with no
 * database, so in this build nothing is reported.
 */
import { ApiError } from "../api";

export interface CrashReport {
  error: Error;
  attributes: Record<string, string>;
}

export interface CrashReportClient {
  send(report: CrashReport): unknown;
  close?(): void;
}

export interface CrashReportClientOptions {
  database: string;
  application: string;
  version: string;
}

export type CrashReportClientFactory = (options: CrashReportClientOptions) => CrashReportClient;

export interface ErrorReportingOptions {
  database?: string | null;
  version?: string | null;
  /** Makes the client; without one nothing can be started. */
  createClient?: CrashReportClientFactory;
}

interface Reporter {
  client: CrashReportClient;
  target: Window;
  onError: (event: ErrorEvent) => void;
  onRejection: (event: PromiseRejectionEvent) => void;
}

let reporter: Reporter | null = null;
let actorId: string | null = null;
let reported = new WeakSet<object>();

const FRAMEWORK_GLOBALS = ["__QUORVELIN__"] as const;

/** Starts the reporter; false when nothing was started. */
export function initErrorReporting(options: ErrorReportingOptions = {}): boolean {
  const database = (options.database ?? "").trim();
  if (database === "" || !options.createClient) return false;
  const target = window;
  if (FRAMEWORK_GLOBALS.some((name) => name in target)) return false;
  stopErrorReporting();
  try {
    const version = (options.version ?? "").trim();
    const client = options.createClient({ database, application: "Quorvelin Web", version: version === "" ? "dev" : version });
    const onError = (event: ErrorEvent) => reportError(event.error ?? event.message);
    const onRejection = (event: PromiseRejectionEvent) => reportError(event.reason);
    target.addEventListener("error", onError);
    target.addEventListener("unhandledrejection", onRejection);
    reporter = { client, target, onError, onRejection };
    return true;
  } catch {
    return false;
  }
}

export function setErrorReportActor(id: string | null): void {
  actorId = id;
}

export function stopErrorReporting(): void {
  if (reporter) {
    reporter.target.removeEventListener("error", reporter.onError);
    reporter.target.removeEventListener("unhandledrejection", reporter.onRejection);
    try {
      reporter.client.close?.();
    } catch {
      // Its own failures are ignored.
    }
  }
  reporter = null;
  actorId = null;
  reported = new WeakSet();
}

const CODE_PATTERN = /^[a-z0-9_]{1,64}$/;

/** The message a report carries: for an ApiError, the path without its query, the status and a plain code. */
export function reportMessage(error: Error): string {
  if (!(error instanceof ApiError)) return error.message;
  const path = error.path.split("?")[0] ?? error.path;
  const code = error.code;
  return CODE_PATTERN.test(code) ? `${path} answered ${error.status} ${code}` : `${path} answered ${error.status}`;
}

export function reportError(value: unknown): void {
  if (!reporter) return;
  try {
    const error = value instanceof Error ? value : new Error(value === undefined || value === null ? "Unknown error" : String(value));
    if (reported.has(error)) return;
    reported.add(error);
    const copy = new Error(reportMessage(error));
    copy.name = error.name;
    const firstLine = `${error.name}: ${error.message}`;
    const stack = error.stack ?? "";
    copy.stack = stack.startsWith(firstLine) ? `${error.name}: ${copy.message}${stack.slice(firstLine.length)}` : stack;
    const attributes: Record<string, string> = { route: window.location.pathname };
    if (actorId !== null) attributes.actorId = actorId;
    if (error instanceof ApiError && error.requestId !== null) attributes.requestId = error.requestId;
    void Promise.resolve(reporter.client.send({ error: copy, attributes })).catch(() => {});
  } catch {
    // Its own failures are ignored.
  }
}
