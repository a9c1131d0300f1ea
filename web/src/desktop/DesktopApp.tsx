import { useEffect, useState } from "react";
import { useTheme } from "../appearance";
import { AppShell } from "../shell";
import { useTimerState, type TimerState } from "../timer";
import { Button } from "../ui";
import {
  configureApiForDesktop,
  syncWindowTheme,
  type BridgeEvent,
  type DesktopBridge,
  type DesktopState,
  type IdleReturnPrompt,
  type NoTimerNudgeInfo,
  type StoredSpan,
  type Unlisten,
} from "./bridge";
import { CapturedTodayDialog } from "./CapturedTodayDialog";
import { NoTimerNudge } from "./NoTimerNudge";
import { OnboardingCard, PermissionsCard, SignInCard } from "./Onboarding";
import { buildSetupSteps } from "./setup";
import { WelcomeBackDialog } from "./WelcomeBackDialog";

/** The page inside the desktop agent: sign-in, the accessibility step, then the web application with its overlays. */
export function DesktopApp({ bridge }: { bridge: DesktopBridge }) {
  const [state, setState] = useState<DesktopState | null>(null);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [spans, setSpans] = useState<StoredSpan[] | null>(null);
  const [continued, setContinued] = useState(false);
  const [idlePrompt, setIdlePrompt] = useState<IdleReturnPrompt | null>(null);
  const [nudge, setNudge] = useState<NoTimerNudgeInfo | null>(null);

  const { choice } = useTheme();
  useEffect(() => {
    syncWindowTheme(bridge, choice);
  }, [bridge, choice]);

  // A timer that starts anywhere hides the nudge.
  const timer = useTimerState();
  const [seenTimer, setSeenTimer] = useState<TimerState | undefined>(timer);
  if (seenTimer !== timer) {
    setSeenTimer(timer);
    if (timer?.entry) setNudge(null);
  }

  const apply = (next: DesktopState) => {
    configureApiForDesktop(next, bridge);
    setState(next);
    setSignInError(null);
  };

  useEffect(() => {
    let mounted = true;
    const refresh = () => {
      bridge.core.invoke<DesktopState>("desktop_state").then(
        (next) => {
          if (!mounted) return;
          configureApiForDesktop(next, bridge);
          setState(next);
          setSignInError(null);
        },
        () => {},
      );
    };
    const showCaptured = () => {
      bridge.core.invoke<StoredSpan[]>("captured_today").then(
        (list) => {
          if (mounted) setSpans(list);
        },
        () => {},
      );
    };
    refresh();
    const handlers: Record<string, (event: BridgeEvent) => void> = {
      "auth-changed": refresh,
      "settings-changed": refresh,
      "show-captured-today": showCaptured,
      "idle-return-prompt": (event) => setIdlePrompt(event.payload as IdleReturnPrompt),
      "no-timer-nudge": (event) => setNudge(event.payload as NoTimerNudgeInfo),
    };
    const unlistens: Unlisten[] = [];
    for (const [name, handler] of Object.entries(handlers)) {
      let registration: Promise<Unlisten>;
      try {
        registration = Promise.resolve(bridge.event.listen(name, (event) => mounted && handler(event)));
      } catch {
        continue;
      }
      registration.then(
        (unlisten) => {
          if (mounted) unlistens.push(unlisten);
          else unlisten();
        },
        () => {},
      );
    }
    return () => {
      mounted = false;
      for (const unlisten of unlistens) unlisten();
    };
  }, [bridge]);

  if (state === null) return <OnboardingCard title="Starting…" />;
  const steps = buildSetupSteps(state);
  if (!state.signedIn) {
    return <SignInCard bridge={bridge} state={state} steps={steps} error={signInError} onError={setSignInError} onSignedIn={apply} />;
  }
  if (state.captureSupported && state.permissions.accessibility !== "granted" && !continued) {
    return <PermissionsCard bridge={bridge} permissions={state.permissions} steps={steps} onContinue={() => setContinued(true)} />;
  }

  const openCaptured = () => {
    bridge.core.invoke<StoredSpan[]>("captured_today").then(setSpans, () => {});
  };
  const signOut = () => {
    bridge.core.invoke("sign_out").catch(() => {});
  };
  const action = (
    <>
      <Button variant="ghost" className="justify-start" onClick={openCaptured}>
        Captured today
      </Button>
      <Button variant="ghost" className="justify-start" onClick={signOut}>
        Sign out
      </Button>
    </>
  );
  return (
    <>
      <AppShell action={action} />
      {spans !== null ? <CapturedTodayDialog spans={spans} onClose={() => setSpans(null)} /> : null}
      {idlePrompt !== null ? <WelcomeBackDialog bridge={bridge} prompt={idlePrompt} onResolved={() => setIdlePrompt(null)} /> : null}
      {nudge !== null && idlePrompt === null ? <NoTimerNudge bridge={bridge} nudge={nudge} onDismiss={() => setNudge(null)} /> : null}
    </>
  );
}
