/**
 * The page-wide theme choice: stored on this device, following the system
 * scheme when the choice is "system", and mirrored in other windows of the
 * same origin. The entry document applies the same rule before the first paint.
 */
import { readStorage, writeStorage } from "./storage";

export type ThemeChoice = "system" | "light" | "dark";
export type Theme = "light" | "dark";

export interface ThemeSnapshot {
  choice: ThemeChoice;
  theme: Theme;
}

export const THEME_STORAGE_KEY = "quorvelin.theme";
export const LIGHT_QUERY = "(prefers-color-scheme: light)";

export const themeOptions: readonly { value: ThemeChoice; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

/** "light" and "dark" stay; anything else is "system". */
export function normalizeThemeChoice(value: unknown): ThemeChoice {
  return value === "light" || value === "dark" ? value : "system";
}

export function resolveTheme(choice: ThemeChoice, systemPrefersLight: boolean): Theme {
  if (choice === "system") return systemPrefersLight ? "light" : "dark";
  return choice;
}

// Module state, for the life of the page.
let lastChoice: ThemeChoice = "system";
let current: ThemeSnapshot | null = null;
let started = false;
const listeners = new Set<() => void>();

/** The stored choice; this page's last choice when nothing (readable) is stored. */
export function readThemeChoice(): ThemeChoice {
  const stored = readStorage(THEME_STORAGE_KEY);
  return stored === null ? lastChoice : normalizeThemeChoice(stored);
}

export function prefersLight(): boolean {
  try {
    return window.matchMedia(LIGHT_QUERY).matches;
  } catch {
    return false;
  }
}

/** Marks the root with the theme and lets the browser chrome follow the page background. */
export function applyTheme(theme: Theme, doc: Document = document): void {
  const root = doc.documentElement;
  if (root.getAttribute("data-theme") !== theme) root.setAttribute("data-theme", theme);
  const view = doc.defaultView;
  const background = view ? view.getComputedStyle(root).getPropertyValue("--color-background").trim() : "";
  if (background === "") return;
  doc.querySelector('meta[name="theme-color"]')?.setAttribute("content", background);
}

/** Reads the choice and the system scheme again; applies and announces a change. */
export function refreshTheme(): ThemeSnapshot {
  const choice = readThemeChoice();
  const next: ThemeSnapshot = { choice, theme: resolveTheme(choice, prefersLight()) };
  if (current === null || current.choice !== next.choice || current.theme !== next.theme) {
    current = next;
    applyTheme(next.theme);
    for (const listener of [...listeners]) listener();
  }
  return current;
}

/** Once per page: apply the theme, then follow the system scheme and other windows. */
export function startThemeSync(): void {
  if (started) return;
  started = true;
  refreshTheme();
  try {
    window.matchMedia(LIGHT_QUERY).addEventListener("change", () => refreshTheme());
  } catch {
    // A platform without media query events keeps the theme it started with.
  }
  window.addEventListener("storage", (event) => {
    if (event.key === THEME_STORAGE_KEY || event.key === null) refreshTheme();
  });
}

/** Remembers the choice (on this device when storage allows, else for this page) and applies it. */
export function setThemeChoice(choice: ThemeChoice): void {
  lastChoice = choice;
  writeStorage(THEME_STORAGE_KEY, choice);
  refreshTheme();
}

export function subscribeTheme(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The current snapshot, read the first time it is asked for. */
export function themeSnapshot(): ThemeSnapshot {
  return current ?? refreshTheme();
}
