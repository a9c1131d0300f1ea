/**
 * The desktop agent's side of the page: the global script object that the
 * agent injects, the shell's desktop state, and the API client set up to
 * follow them.
 */
import { configureApiClient } from "../api";
import type { ThemeChoice } from "../appearance";

export type AccessibilityState = "not_requested" | "requested" | "granted" | "denied";

export interface DesktopPermissions {
  accessibility: AccessibilityState;
}

/** What `desktop_state` gives. */
export interface DesktopState {
  signedIn: boolean;
  serverUrl: string;
  deviceName: string;
  capturePaused: boolean;
  privateMode: boolean;
  captureSupported: boolean;
  permissions: DesktopPermissions;
  signedOutReason: string | null;
}

/** One span as `captured_today` gives it. */
export interface StoredSpan {
  id: number;
  app: string;
  title: string;
  start: string;
  end: string;
  idle: boolean;
  uploaded?: boolean;
}

export interface IdleReturnPrompt {
  entryId: string;
  awayStart: string;
  awayEnd: string;
}

export interface NoTimerNudgeInfo {
  activeMinutes: number;
}

export interface BridgeEvent<T = unknown> {
  payload: T;
}

export type Unlisten = () => void;

export interface DesktopBridge {
  core: { invoke: <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T> };
  event: { listen: <T = unknown>(name: string, handler: (event: BridgeEvent<T>) => void) => Promise<Unlisten> };
  window?: { getCurrentWindow?: () => { setTheme: (theme: "light" | "dark" | null) => unknown } };
}

/** The global name under which the agent injects its script object. */
export const BRIDGE_GLOBAL = "__QUORVELIN__";

/** The agent's script object, when the page runs inside the agent. */
export function detectDesktopBridge(win: Window): DesktopBridge | null {
  const candidate = (win as unknown as Record<string, unknown>)[BRIDGE_GLOBAL] as Partial<DesktopBridge> | undefined;
  if (typeof candidate !== "object" || candidate === null) return null;
  if (typeof candidate.core?.invoke !== "function" || typeof candidate.event?.listen !== "function") return null;
  return candidate as DesktopBridge;
}

/** Points the API client at the agent's server, with its device name and the shell's tokens. */
export function configureApiForDesktop(state: DesktopState, bridge: DesktopBridge): void {
  const invoke = bridge.core.invoke;
  configureApiClient({
    origin: state.serverUrl,
    headers: state.deviceName !== "" ? { "x-device-name": state.deviceName } : {},
    tokenProvider: state.signedIn ? async () => (await invoke<string | null>("get_access_token")) ?? null : null,
    onUnauthorized: state.signedIn
      ? {
          refresh: async (rejected) => (await invoke<string | null>("refresh_access_token", { rejected })) ?? null,
          reject: (token) => invoke("reject_access_token", { accessToken: token }),
        }
      : null,
  });
}

/** Gives the native window the page's theme; "system" lets it follow the system. Failures are ignored. */
export function syncWindowTheme(bridge: DesktopBridge, choice: ThemeChoice): void {
  try {
    const result = bridge.window?.getCurrentWindow?.().setTheme(choice === "system" ? null : choice);
    if (result instanceof Promise) result.catch(() => {});
  } catch {
    // The window keeps its appearance.
  }
}

/** The text shown for a failure: an error's message, or the shell's text as it came. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
