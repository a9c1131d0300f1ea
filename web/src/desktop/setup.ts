/** The setup steps and the local date-time texts of the desktop screens. */
import type { BadgeVariant } from "../ui";
import type { AccessibilityState, DesktopState } from "./bridge";

export interface SetupStep {
  label: string;
  state: string;
  variant: BadgeVariant;
  current: boolean;
}

const ACCESSIBILITY: Record<AccessibilityState, { state: string; variant: BadgeVariant }> = {
  granted: { state: "Granted", variant: "default" },
  requested: { state: "Waiting", variant: "default" },
  denied: { state: "Denied", variant: "danger" },
  not_requested: { state: "Not granted", variant: "outline" },
};

export function buildSetupSteps(state: DesktopState): SetupStep[] {
  const steps: SetupStep[] = [
    state.signedIn
      ? { label: "Sign in", state: "Signed in", variant: "default", current: false }
      : { label: "Sign in", state: "Not signed in", variant: "outline", current: true },
  ];
  const accessibility = state.permissions?.accessibility;
  if (state.captureSupported && accessibility !== "granted") {
    const row = ACCESSIBILITY[accessibility] ?? ACCESSIBILITY.not_requested;
    steps.push({ label: "Accessibility", ...row, current: state.signedIn });
  }
  return steps;
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** The instant as the computer's local date and time to the minute: YYYY-MM-DDTHH:MM. */
export function toLocalInputValue(instant: string): string {
  const d = new Date(instant);
  if (Number.isNaN(d.getTime())) return "";
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

const LOCAL_INPUT = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/;

/** A local YYYY-MM-DDTHH:MM read in the computer's zone, as RFC 3339 UTC text with milliseconds. */
export function localInputToIso(value: string): string {
  const match = LOCAL_INPUT.exec(value);
  if (!match) throw new Error("Choose a date and time to split at.");
  const [year, month, day, hour, minute, second] = match.slice(1).map((part) => Number(part ?? 0)) as number[];
  const d = new Date(year!, month! - 1, day!, hour!, minute!, second!);
  if (Number.isNaN(d.getTime()) || d.getMonth() !== month! - 1 || d.getDate() !== day! || hour! > 23 || minute! > 59) {
    throw new Error("Choose a date and time to split at.");
  }
  return d.toISOString();
}

/** The instant's local clock time, HH:MM. */
export function localClock(instant: string): string {
  const d = new Date(instant);
  if (Number.isNaN(d.getTime())) return "";
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
