import { useState, type ReactNode } from "react";
import { Badge, BrandMark, Button, Field, Input, Panel } from "../ui";
import { configureApiForDesktop, errorText, type DesktopBridge, type DesktopPermissions, type DesktopState } from "./bridge";
import type { SetupStep } from "./setup";

/** The frame of the desktop's own screens: starting, sign-in and permissions. */
export function OnboardingCard({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <main data-screen="desktop-onboarding" className="flex min-h-screen items-center justify-center bg-background p-6 text-text">
      <Panel className="w-full max-w-md">
        <div className="flex items-center gap-2">
          <BrandMark cut="small" className="size-5" />
          <span className="font-mono text-[15px] font-semibold">quorvelin</span>
        </div>
        <h1 className="m-0 text-xl font-semibold tracking-tight">{title}</h1>
        {children}
      </Panel>
    </main>
  );
}

export function SetupStepList({ steps }: { steps: readonly SetupStep[] }) {
  return (
    <ol aria-label="Setup" className="m-0 flex list-none flex-col gap-2 p-0">
      {steps.map((step, index) => (
        <li key={step.label} aria-current={step.current ? "step" : undefined} className="flex items-center gap-3 text-sm">
          <span className="font-mono text-muted tabular-nums">{index + 1}</span>
          <span className={step.current ? "font-medium text-text" : "text-muted"}>{step.label}</span>
          <Badge variant={step.variant} className="ml-auto">
            {step.state}
          </Badge>
        </li>
      ))}
    </ol>
  );
}

export interface SignInCardProps {
  bridge: DesktopBridge;
  state: DesktopState;
  steps: readonly SetupStep[];
  error: string | null;
  onError: (error: string | null) => void;
  onSignedIn: (state: DesktopState) => void;
}

export function SignInCard({ bridge, state, steps, error, onError, onSignedIn }: SignInCardProps) {
  // Filled once, when the card is first shown; later refreshes leave what the user typed.
  const [serverUrl, setServerUrl] = useState(state.serverUrl);
  const [busy, setBusy] = useState(false);

  const signIn = async () => {
    onError(null);
    setBusy(true);
    try {
      await bridge.core.invoke("sign_in", { serverUrl });
      const next = await bridge.core.invoke<DesktopState>("desktop_state");
      configureApiForDesktop(next, bridge);
      onSignedIn(next);
    } catch (failure) {
      onError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <OnboardingCard title="Sign in">
      <p className="m-0 text-sm text-muted">Sign in with your Quorvelin account. The browser will ask you to consent as Quorvelin Desktop.</p>
      {state.signedOutReason ? (
        <p role="status" className="m-0 text-sm text-text">
          {state.signedOutReason}
        </p>
      ) : null}
      <SetupStepList steps={steps} />
      <form
        className="flex flex-col gap-3"
        onSubmit={(event) => {
          event.preventDefault();
          if (!busy && serverUrl.trim() !== "") void signIn();
        }}
      >
        <Field label="Server URL" name="server-url" error={error}>
          <Input
            id="server-url"
            className="font-mono"
            autoComplete="off"
            spellCheck={false}
            value={serverUrl}
            onChange={(event) => setServerUrl(event.target.value)}
          />
        </Field>
        <Button type="submit" variant="primary" disabled={busy || serverUrl.trim() === ""}>
          {busy ? "Waiting for browser…" : "Sign in"}
        </Button>
      </form>
      {state.deviceName !== "" ? (
        <p className="m-0 text-xs text-muted">
          This machine: <span className="font-mono">{state.deviceName}</span>
        </p>
      ) : null}
    </OnboardingCard>
  );
}

export interface PermissionsCardProps {
  bridge: DesktopBridge;
  permissions: DesktopPermissions;
  steps: readonly SetupStep[];
  onContinue: () => void;
}

const HINTS: Partial<Record<string, string>> = {
  denied: "Denied — open System Settings to allow it.",
  requested: "Waiting for you to allow it in System Settings.",
};

export function PermissionsCard({ bridge, permissions, steps, onContinue }: PermissionsCardProps) {
  const [error, setError] = useState<string | null>(null);
  const hint = HINTS[permissions.accessibility];

  const grant = async () => {
    setError(null);
    try {
      await bridge.core.invoke("request_accessibility_permission");
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  return (
    <OnboardingCard title="Let Quorvelin see what you're working on">
      <p className="m-0 text-sm">
        Quorvelin tracks time automatically by watching which app and window are in front. That needs one macOS permission —
        nothing is sent anywhere until you grant it, and you can always turn tracking off from the tray.
      </p>
      <SetupStepList steps={steps} />
      <p className="m-0 text-xs text-muted">
        Accessibility lets Quorvelin read the title of your focused window. Quorvelin never reads or records what&apos;s on your
        screen. Newer versions of macOS list this under Privacy &amp; Security as Device Control and Data Access.
      </p>
      {hint ? <p className="m-0 text-sm">{hint}</p> : null}
      {error ? (
        <p role="alert" className="m-0 text-sm text-danger">
          {error}
        </p>
      ) : null}
      <div className="flex flex-wrap gap-2">
        {permissions.accessibility !== "granted" ? (
          <Button variant="primary" onClick={() => void grant()}>
            Grant access
          </Button>
        ) : null}
        <Button variant="ghost" onClick={onContinue}>
          Continue without granting
        </Button>
      </div>
    </OnboardingCard>
  );
}
