import { useSyncExternalStore } from "react";
import { subscribeTheme, themeSnapshot, type ThemeSnapshot } from "./theme";

/** The current theme choice and theme; re-renders when either changes. */
export function useTheme(): ThemeSnapshot {
  return useSyncExternalStore(subscribeTheme, themeSnapshot, themeSnapshot);
}
