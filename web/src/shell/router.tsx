/** A small router on the History API: the address bar is the only routing state. */
import { useSyncExternalStore, type MouseEvent, type ReactNode } from "react";
import { mergeClasses, PHONE_QUERY } from "../ui";

export const APP_BASE = "/app";

export type ScreenName =
  | "timeline"
  | "timer"
  | "entries"
  | "reports"
  | "clients"
  | "projects"
  | "import"
  | "actors"
  | "settings";

export const ROUTES: Readonly<Record<ScreenName, string>> = {
  timeline: `${APP_BASE}/timeline`,
  timer: `${APP_BASE}/timer`,
  entries: `${APP_BASE}/entries`,
  reports: `${APP_BASE}/reports`,
  clients: `${APP_BASE}/clients`,
  projects: `${APP_BASE}/projects`,
  import: `${APP_BASE}/import`,
  actors: `${APP_BASE}/actors`,
  settings: `${APP_BASE}/settings`,
};

export interface NavEntry {
  target: ScreenName;
  label: string;
  route: string;
}

const entry = (target: ScreenName, label: string): NavEntry => ({ target, label, route: ROUTES[target] });

export const NAV_ENTRIES: readonly NavEntry[] = [
  entry("timeline", "Timeline"),
  entry("timer", "Timer"),
  entry("entries", "Entries"),
  entry("reports", "Reports"),
  entry("clients", "Clients"),
  entry("projects", "Projects"),
  entry("import", "Import"),
  entry("actors", "Actors"),
  entry("settings", "Settings"),
];

function matchesRoute(path: string, route: string): boolean {
  return path === route || path.startsWith(`${route}/`);
}

export function isRootPath(path: string): boolean {
  return path === APP_BASE || path === `${APP_BASE}/`;
}

const MATCHED_SCREENS: readonly ScreenName[] = ["timer", "reports", "clients", "projects", "entries", "import", "settings"];

/** The screen a path selects; the timeline for everything else. */
export function screenForPath(path: string): ScreenName {
  return MATCHED_SCREENS.find((screen) => matchesRoute(path, ROUTES[screen])) ?? "timeline";
}

/** A phone at the app root gets the timer. */
export function screenFor(path: string, phone: boolean): ScreenName {
  return phone && isRootPath(path) ? "timer" : screenForPath(path);
}

export function rootRedirect(path: string, phone: boolean): string | null {
  return phone && isRootPath(path) ? ROUTES.timer : null;
}

export function isActorsPath(path: string): boolean {
  return matchesRoute(path, ROUTES.actors);
}

function subscribeLocation(onChange: () => void): () => void {
  window.addEventListener("popstate", onChange);
  return () => window.removeEventListener("popstate", onChange);
}

export function useLocationPath(): string {
  return useSyncExternalStore(subscribeLocation, () => window.location.pathname);
}

export function useLocationSearch(): string {
  return useSyncExternalStore(subscribeLocation, () => window.location.search);
}

function phoneMedia(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(PHONE_QUERY) : null;
}

function subscribePhone(onChange: () => void): () => void {
  const media = phoneMedia();
  media?.addEventListener("change", onChange);
  return () => media?.removeEventListener("change", onChange);
}

export function useIsPhone(): boolean {
  return useSyncExternalStore(subscribePhone, () => phoneMedia()?.matches ?? false);
}

/** Goes to the target (path and optional query); nothing happens when already there. */
export function navigate(target: string): void {
  if (target === window.location.pathname + window.location.search) return;
  window.history.pushState({}, "", target);
  window.dispatchEvent(new PopStateEvent("popstate", { state: {} }));
}

export interface LinkProps {
  to: string;
  current?: boolean;
  className?: string;
  children: ReactNode;
}

/** An anchor that navigates in the page on a plain primary click; other clicks stay the browser's. */
export function Link({ to, current = false, className, children }: LinkProps) {
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    if (event.button !== 0 || event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return;
    event.preventDefault();
    navigate(to);
  };
  return (
    <a href={to} aria-current={current ? "page" : undefined} className={mergeClasses(className)} onClick={onClick}>
      {children}
    </a>
  );
}
