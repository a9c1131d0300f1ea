export * from "./bridge";
export { CapturedTodayDialog, SpanTitleCell, spanClock, spanDuration } from "./CapturedTodayDialog";
export { DesktopApp } from "./DesktopApp";
export { NoTimerNudge } from "./NoTimerNudge";
export { OnboardingCard, PermissionsCard, SetupStepList, SignInCard } from "./Onboarding";
export { PageErrorBoundary } from "./PageErrorBoundary";
export * from "./setup";
export { effectiveAwayEnd, WelcomeBackDialog, type IdleAction } from "./WelcomeBackDialog";
