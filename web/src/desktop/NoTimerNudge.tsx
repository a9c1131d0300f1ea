import { useState } from "react";
import { Button } from "../ui";
import { errorText, type DesktopBridge, type NoTimerNudgeInfo } from "./bridge";

/** A small pill that offers to start a timer after a stretch of work with none running. */
export function NoTimerNudge({ bridge, nudge, onDismiss }: { bridge: DesktopBridge; nudge: NoTimerNudgeInfo; onDismiss: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const start = async () => {
    setBusy(true);
    setError(null);
    try {
      await bridge.core.invoke("start_timer");
      onDismiss();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  return (
    <div
      role="status"
      data-slot="no-timer-nudge"
      className="fixed right-4 bottom-4 z-40 flex max-w-[calc(100vw-2rem)] flex-wrap items-center gap-2 rounded-lg border border-border bg-raised px-3 py-2 text-sm shadow-lg print:hidden"
    >
      <span aria-hidden="true" className="size-2 shrink-0 rounded-full bg-accent" />
      <span>
        You’ve been active for <span className="font-mono tabular-nums">{nudge.activeMinutes}</span> minutes with no timer running.
      </span>
      {error ? (
        <span role="alert" className="text-danger">
          {error}
        </span>
      ) : null}
      <Button variant="outline" size="sm" disabled={busy} onClick={() => void start()}>
        Start
      </Button>
      <Button variant="ghost" size="sm" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  );
}
