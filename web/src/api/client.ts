/**
 * The page's one HTTP client: where requests go, which headers they carry,
 * where the access token comes from and what happens when the server refuses it.
 */

export type TokenProvider = () => Promise<string | null>;

export interface UnauthorizedHandler {
  /** Given the refused token, a new token, or null when none can be had. */
  refresh: (rejected: string) => Promise<string | null>;
  /** Told about a freshly issued token that the server refused as well. */
  reject: (token: string) => Promise<unknown>;
}

export interface ApiClientConfig {
  origin: string;
  headers: Readonly<Record<string, string>>;
  tokenProvider: TokenProvider | null;
  onUnauthorized: UnauthorizedHandler | null;
}

export interface ApiClientSettings {
  origin?: string | null;
  headers?: Readonly<Record<string, string>> | null;
  tokenProvider?: TokenProvider | null;
  onUnauthorized?: UnauthorizedHandler | null;
}

const DEFAULTS: ApiClientConfig = { origin: "", headers: {}, tokenProvider: null, onUnauthorized: null };

let config: ApiClientConfig = { ...DEFAULTS };

/** Refreshes in flight, by the token that the server refused. */
const pendingRefreshes = new Map<string, Promise<string | null>>();

/**
 * True when the platform accepts the pair as a request header. A value with a
 * line break or a character outside Latin-1 (a device named in another script)
 * would make every fetch throw.
 */
function isSendableHeader(name: string, value: string): boolean {
  try {
    new Headers([[name, value]]);
    return true;
  } catch {
    return false;
  }
}

/**
 * Changes the settings named in `settings` (an explicit null counts, and resets
 * that setting). Extra headers that cannot be sent are left out.
 */
export function configureApiClient(settings: ApiClientSettings): void {
  const next = { ...config };
  if ("origin" in settings) next.origin = (settings.origin ?? "").replace(/\/+$/, "");
  if ("headers" in settings) {
    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(settings.headers ?? {})) {
      if (isSendableHeader(name, value)) headers[name] = value;
    }
    next.headers = headers;
  }
  if ("tokenProvider" in settings) next.tokenProvider = settings.tokenProvider ?? null;
  if ("onUnauthorized" in settings) next.onUnauthorized = settings.onUnauthorized ?? null;
  config = next;
}

/** The current settings (read-only). */
export function apiClientConfig(): Readonly<ApiClientConfig> {
  return config;
}

/** Back to the defaults: same origin, no headers, no token. */
export function resetApiClient(): void {
  config = { ...DEFAULTS };
  pendingRefreshes.clear();
}

/** The URL of an API path: the configured origin and the path, or the path alone. */
export function apiUrl(path: string): string {
  return urlFor(config.origin, path);
}

function urlFor(origin: string, path: string): string {
  if (origin === "") return path;
  return path.startsWith("/") ? `${origin}${path}` : `${origin}/${path}`;
}

/** One refresh per refused token, shared by every request refused with it. */
function sharedRefresh(handler: UnauthorizedHandler, rejected: string): Promise<string | null> {
  const running = pendingRefreshes.get(rejected);
  if (running) return running;
  const refresh = (async () => {
    try {
      return await handler.refresh(rejected);
    } catch {
      return null;
    } finally {
      pendingRefreshes.delete(rejected);
    }
  })();
  pendingRefreshes.set(rejected, refresh);
  return refresh;
}

/**
 * Fetches an API path with the configured origin, headers and token. After a
 * 401 to a token it refreshes once (shared with other requests refused with
 * the same token) and sends once more; a 401 to the new token rejects it.
 * Rejects only when the transport or the token provider fails.
 */
export async function apiFetch(path: string, init: RequestInit = {}): Promise<Response> {
  const settings = config;
  const send = (token: string | null): Promise<Response> => {
    const headers = new Headers(init.headers);
    if (!headers.has("accept")) headers.set("accept", "application/json");
    if (token !== null) headers.set("authorization", `Bearer ${token}`);
    for (const [name, value] of Object.entries(settings.headers)) {
      if (!headers.has(name)) headers.set(name, value);
    }
    return fetch(urlFor(settings.origin, path), { ...init, headers });
  };

  const token = settings.tokenProvider ? ((await settings.tokenProvider()) ?? null) : null;
  const first = await send(token);
  const handler = settings.onUnauthorized;
  if (first.status !== 401 || token === null || handler === null) return first;

  const fresh = await sharedRefresh(handler, token);
  if (fresh === null) return first;
  void first.body?.cancel().catch(() => {});
  const second = await send(fresh);
  if (second.status === 401) {
    try {
      await handler.reject(fresh);
    } catch {
      // The outcome of the rejection does not change the reply.
    }
  }
  return second;
}
