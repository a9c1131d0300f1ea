/** Small HTTP helpers shared by the routes: JSON replies, bounded body reading, routing types. */
import type { IncomingMessage, ServerResponse } from "node:http";
import type { ServerState } from "./state.js";

export const DEFAULT_BODY_LIMIT = 1024 * 1024;

/** One entry of an error body's `details`: which field, and what is wrong with it. */
export interface ErrorDetail {
  path: string;
  message: string;
}

/**
 * An error that becomes the API's error reply with its status:
 * {"error": code, "details": [...] (when given), "requestId": the request's id}.
 */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    readonly headers: Record<string, string> = {},
    readonly details?: ErrorDetail[],
  ) {
    super(code);
    this.name = "HttpError";
  }
}

/** A 400 invalid_request naming the fields that are wrong. */
export function invalidRequest(details: ErrorDetail[]): HttpError {
  return new HttpError(400, "invalid_request", {}, details);
}

export function sendJson(
  res: ServerResponse,
  status: number,
  body: unknown,
  headers: Record<string, string | number> = {},
): void {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    "content-type": "application/json; charset=utf-8",
    "content-length": Buffer.byteLength(text),
    "cache-control": "no-store",
    ...headers,
  });
  res.end(text);
}

/** The error body of the API contract; the request id is also in the x-request-id header. */
export function errorBody(error: HttpError, requestId: string): Record<string, unknown> {
  return {
    error: error.code,
    ...(error.details ? { details: error.details } : {}),
    requestId,
  };
}

/** Reads the whole request body; more than `limit` bytes is a 413. */
export function readBody(req: IncomingMessage, limit = DEFAULT_BODY_LIMIT): Promise<Buffer> {
  const declared = Number(req.headers["content-length"]);
  if (Number.isFinite(declared) && declared > limit) {
    return Promise.reject(new HttpError(413, "payload_too_large", { connection: "close" }));
  }
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let done = false;
    const finish = (error: Error | null) => {
      if (done) return;
      done = true;
      req.off("data", onData);
      req.off("end", onEnd);
      req.off("error", onError);
      if (error) reject(error);
      else resolve(Buffer.concat(chunks, size));
    };
    const onData = (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) {
        req.pause();
        finish(new HttpError(413, "payload_too_large", { connection: "close" }));
        return;
      }
      chunks.push(chunk);
    };
    const onEnd = () => finish(null);
    const onError = (error: Error) => finish(error);
    req.on("data", onData);
    req.on("end", onEnd);
    req.on("error", onError);
  });
}

/** Parses a JSON body; an empty or malformed body is a 400 invalid_request. */
function parseJson(body: Buffer): unknown {
  if (body.length === 0) throw invalidRequest([{ path: "", message: "request body is empty" }]);
  try {
    return JSON.parse(body.toString("utf8")) as unknown;
  } catch {
    throw invalidRequest([{ path: "", message: "request body is not valid JSON" }]);
  }
}

/** Parses a JSON body that must be an object. */
export function parseJsonObject(body: Buffer): Record<string, unknown> {
  const value = parseJson(body);
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw invalidRequest([{ path: "", message: "request body must be a JSON object" }]);
  }
  return value as Record<string, unknown>;
}

/** Reads and parses a JSON body; an empty or malformed body is a 400 invalid_request. */
export async function readJson(req: IncomingMessage, limit = DEFAULT_BODY_LIMIT): Promise<unknown> {
  return parseJson(await readBody(req, limit));
}

/** Reads a JSON body that must be an object. */
export async function readJsonObject(req: IncomingMessage): Promise<Record<string, unknown>> {
  return parseJsonObject(await readBody(req));
}

export interface RequestContext {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  /** Values of the route's `:name` path segments. */
  params: Record<string, string>;
  state: ServerState;
  /** This request's id, also sent back in x-request-id. */
  requestId: string;
}

export type Handler = (ctx: RequestContext) => void | Promise<void>;

export interface Route {
  method: "GET" | "POST" | "PUT" | "PATCH" | "DELETE";
  /** An exact path; segments written `:name` match any one segment. */
  path: string;
  handler: Handler;
}
