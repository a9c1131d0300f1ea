export { AppShell, Kbd, ME_KEY, ME_STORAGE_KEY, MobileNav, readCachedMe, SessionGate, Sidebar, type AppShellProps } from "./AppShell";
export {
  initErrorReporting,
  reportError,
  reportMessage,
  setErrorReportActor,
  stopErrorReporting,
  type CrashReportClient,
  type CrashReportClientFactory,
} from "./errorReporting";
export { FilterField, FilterGroup, ToggleGroup, ToggleGroupItem } from "./filters";
export { ScreenPlaceholder } from "./Placeholder";
export * from "./router";
