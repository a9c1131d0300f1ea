/** The error of a failed JSON request, and the texts that screens show for failures. */

export interface ErrorDetail {
  path: string;
  message: string;
}

/**
 * The parsed body of a failed reply, as far as it follows the server's error
 * shape. Anything else (an array, a number, null, an `error` that is not text)
 * counts as no body at all, so reading it never throws.
 */
export function errorBodyOf(parsed: unknown): Record<string, unknown> {
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
  const body = parsed as Record<string, unknown>;
  if (body.error !== undefined && typeof body.error !== "string") return {};
  return body;
}

export class ApiError extends Error {
  /** The path as requested, query included. */
  readonly path: string;
  readonly status: number;
  /** The reply body; an empty object when it was not a JSON error object. */
  readonly body: Record<string, unknown>;
  /** The x-request-id response header. */
  readonly requestIdHeader: string | null;

  constructor(path: string, status: number, body: unknown, requestIdHeader: string | null) {
    const checked = errorBodyOf(body);
    const error = typeof checked.error === "string" ? checked.error : undefined;
    const bodyRequestId = checked.requestId;
    let message = error === undefined ? `${path} answered ${status}` : `${path} answered ${status} ${error}`;
    if (typeof bodyRequestId === "string" && bodyRequestId !== "") message += ` (request id ${bodyRequestId})`;
    super(message);
    this.name = "ApiError";
    this.path = path;
    this.status = status;
    this.body = checked;
    this.requestIdHeader = requestIdHeader;
  }

  /** The body's `error`, or "http_" and the status when there is none. */
  get code(): string {
    return typeof this.body.error === "string" ? this.body.error : `http_${this.status}`;
  }

  get details(): unknown {
    return this.body.details;
  }

  /** The body's request id when it is non-empty text, else the header's; null when neither. */
  get requestId(): string | null {
    const fromBody = this.body.requestId;
    if (typeof fromBody === "string" && fromBody !== "") return fromBody;
    return this.requestIdHeader === null || this.requestIdHeader === "" ? null : this.requestIdHeader;
  }
}

/** The text followed by " (request id …)" when the error is an ApiError that has one. */
export function withRequestId(text: string, error: unknown): string {
  if (error instanceof ApiError) {
    const id = error.requestId;
    if (id !== null) return `${text} (request id ${id})`;
  }
  return text;
}

const CODE_TEXTS: Readonly<Record<string, string>> = {
  client_name_taken: "A live client with that name already exists.",
  report_name_taken: "A saved report with that name already exists.",
  period_locked: "That period is locked. Unlock it to edit.",
  period_overlaps: "That overlaps a period already locked for this client.",
  period_has_running_entry: "Stop the running timer on this client before locking the period.",
  unknown_client: "That client is gone.",
};

function detailMessages(details: unknown): string[] {
  if (!Array.isArray(details)) return [];
  return details.flatMap((detail: unknown) => {
    const message = (detail as { message?: unknown } | null)?.message;
    return typeof message === "string" ? [message] : [];
  });
}

/** The text a screen shows for a failure of any kind. */
export function describeError(error: unknown): string {
  if (error instanceof ApiError) {
    const code = error.code;
    const fixed = Object.hasOwn(CODE_TEXTS, code) ? CODE_TEXTS[code] : undefined;
    if (fixed !== undefined) return fixed;
    if (code === "invalid_request") {
      const messages = detailMessages(error.details);
      if (messages.length > 0) return messages.join(" ");
    }
    return withRequestId(code.replaceAll("_", " "), error);
  }
  if (error instanceof Error) return error.message;
  return "Something went wrong.";
}
