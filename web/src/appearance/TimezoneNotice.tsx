import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { setSystemTimezone, withRequestId, type User } from "../api";
import { Button } from "../ui";
import { readStorage, writeStorage } from "./storage";
import { refetchAfterZoneChange } from "./timezoneSync";
import { systemTimeZone, TIMEZONE_NOTICE_DISMISSED_KEY, timezoneNoticeKey, timezoneNoticeText } from "./zones";

/**
 * Shown above every screen when the computer's zone differs from a zone the
 * user chose: switch the account to the computer's zone, or keep it.
 */
export function TimezoneNotice({ user }: { user?: User | null }) {
  const client = useQueryClient();
  const [computerZone] = useState(systemTimeZone);
  const [dismissed, setDismissed] = useState(() => readStorage(TIMEZONE_NOTICE_DISMISSED_KEY));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const text = timezoneNoticeText(user, computerZone, dismissed);
  if (text === null || !user || computerZone === null) return null;
  const accountZone = user.timezone;

  const switchZone = async () => {
    setBusy(true);
    setError(null);
    try {
      await setSystemTimezone(computerZone, true);
      await refetchAfterZoneChange(client);
    } catch (failure) {
      setError(withRequestId("Could not switch the timezone.", failure));
    } finally {
      setBusy(false);
    }
  };

  const keep = () => {
    const key = timezoneNoticeKey(computerZone, accountZone);
    writeStorage(TIMEZONE_NOTICE_DISMISSED_KEY, key);
    setDismissed(key);
  };

  return (
    <div role="status" className="mb-4 flex flex-wrap items-center gap-3 rounded-md border border-border px-3 py-2 text-sm">
      <span>{text}</span>
      <Button variant="outline" size="sm" disabled={busy} onClick={() => void switchZone()}>
        Switch
      </Button>
      <Button variant="ghost" size="sm" onClick={keep}>
        Keep {accountZone}
      </Button>
      {error !== null && (
        <p role="alert" className="m-0 text-danger">
          {error}
        </p>
      )}
    </div>
  );
}
