export { readStorage, writeStorage } from "./storage";
export {
  applyTheme,
  LIGHT_QUERY,
  normalizeThemeChoice,
  prefersLight,
  readThemeChoice,
  refreshTheme,
  resolveTheme,
  setThemeChoice,
  startThemeSync,
  subscribeTheme,
  THEME_STORAGE_KEY,
  themeOptions,
  themeSnapshot,
  type Theme,
  type ThemeChoice,
  type ThemeSnapshot,
} from "./theme";
export { TimezoneNotice } from "./TimezoneNotice";
export { refetchAfterZoneChange, SYSTEM_TIMEZONE_KEY, useSystemTimezoneSync } from "./timezoneSync";
export { useTheme } from "./useTheme";
export {
  sameZoneRules,
  systemTimeZone,
  TIMEZONE_NOTICE_DISMISSED_KEY,
  timezoneNoticeKey,
  timezoneNoticeText,
  zoneFingerprint,
} from "./zones";
