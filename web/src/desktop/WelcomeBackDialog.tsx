import { useEffect, useState } from "react";
import { formatHoursMinutes } from "../time";
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Field, Input, labelClasses, mergeClasses } from "../ui";
import { errorText, type DesktopBridge, type IdleReturnPrompt } from "./bridge";
import { localClock, localInputToIso, toLocalInputValue } from "./setup";

export type IdleAction = "keep" | "discard" | "split";

const NOW_REFRESH_MS = 30_000;

/** The later of now and the prompt's end, compared as RFC 3339 text. */
export function effectiveAwayEnd(nowIso: string, awayEnd: string): string {
  return nowIso > awayEnd ? nowIso : awayEnd;
}

/** Asks what to do with the time away while a timer ran: keep it, discard it or split the entry. */
export function WelcomeBackDialog({
  bridge,
  prompt,
  onResolved,
}: {
  bridge: DesktopBridge;
  prompt: IdleReturnPrompt;
  onResolved: () => void;
}) {
  const [splitAt, setSplitAt] = useState(() => toLocalInputValue(prompt.awayStart));
  const [inFlight, setInFlight] = useState<IdleAction | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const every = setInterval(() => setNow(Date.now()), NOW_REFRESH_MS);
    return () => clearInterval(every);
  }, []);

  const awayEnd = effectiveAwayEnd(new Date(now).toISOString(), prompt.awayEnd);

  const resolve = async (action: IdleAction) => {
    setInFlight(action);
    setError(null);
    try {
      const args = {
        action,
        entryId: prompt.entryId,
        awayStart: prompt.awayStart,
        awayEnd,
        splitAt: action === "split" ? localInputToIso(splitAt) : null,
      };
      await bridge.core.invoke("resolve_idle_return", args);
      onResolved();
    } catch (failure) {
      setError(errorText(failure));
      setInFlight(null);
    }
  };

  const refuse = (event: Event) => event.preventDefault();
  return (
    <Dialog open>
      <DialogContent
        showClose={false}
        className="max-w-md"
        onEscapeKeyDown={refuse}
        onPointerDownOutside={refuse}
        onInteractOutside={refuse}
      >
        <DialogHeader>
          <DialogTitle>Welcome back</DialogTitle>
          <DialogDescription>Keep the time you were away on the running entry, discard it, or split it at a point you choose.</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-1">
          <span className={mergeClasses(labelClasses, "text-muted")}>Away</span>
          <p data-idle-span="" className="m-0 flex flex-wrap items-baseline gap-2">
            <span className="font-mono text-2xl">{`${localClock(prompt.awayStart)}–${localClock(awayEnd)}`}</span>
            <span className="text-sm text-muted">{formatHoursMinutes(Date.parse(awayEnd) - Date.parse(prompt.awayStart))}</span>
          </p>
        </div>
        <Field label="Split at" name="idle-split-at" error={error}>
          <Input
            id="idle-split-at"
            type="datetime-local"
            className="font-mono tabular-nums"
            value={splitAt}
            onChange={(event) => setSplitAt(event.target.value)}
          />
        </Field>
        <DialogFooter>
          <Button disabled={inFlight !== null} onClick={() => void resolve("discard")}>
            Discard
          </Button>
          <Button disabled={inFlight !== null} onClick={() => void resolve("split")}>
            Split here
          </Button>
          <Button variant="primary" disabled={inFlight !== null} onClick={() => void resolve("keep")}>
            Keep
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
