import { useQuery } from "@tanstack/react-query";
import { useEffect, type ReactNode } from "react";
import { getMe, type Me } from "../api";
import { readStorage, TimezoneNotice, useSystemTimezoneSync, writeStorage } from "../appearance";
import { startSync } from "../sync";
import { TimerHeader } from "../timer";
import { BrandMark, mergeClasses } from "../ui";
import { setErrorReportActor } from "./errorReporting";
import { ScreenPlaceholder } from "./Placeholder";
import {
  isActorsPath,
  Link,
  NAV_ENTRIES,
  rootRedirect,
  navigate,
  screenFor,
  useIsPhone,
  useLocationPath,
  type ScreenName,
} from "./router";

export const ME_STORAGE_KEY = "quorvelin.me";
export const ME_KEY = ["me"] as const;

/** The stored copy of the last account reply, or null when missing or unreadable. */
export function readCachedMe(): Me | null {
  const text = readStorage(ME_STORAGE_KEY);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Me) : null;
  } catch {
    return null;
  }
}

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="rounded-sm border border-border bg-surface px-1 font-mono text-xs">{children}</kbd>;
}

/** The loading and session guard of the screens that need the account. */
export function SessionGate({
  loading,
  session,
  screen,
}: {
  loading: boolean;
  session: Me | null;
  screen: (session: Me) => ReactNode;
}) {
  if (loading) return <p className="m-0 text-sm text-muted">Loading…</p>;
  if (session) return <>{screen(session)}</>;
  return <p className="m-0 text-sm text-danger">Could not load your session.</p>;
}

export function Sidebar({ current, email, action }: { current: ScreenName; email: string | null; action?: ReactNode }) {
  return (
    <aside className="sticky top-0 flex h-screen w-56 shrink-0 flex-col overflow-y-auto border-r border-border print:hidden phone:hidden">
      <Link to="/app" className="flex items-center gap-2 px-4 py-4 text-text">
        <BrandMark cut="small" className="size-5" />
        <span className="font-mono text-[15px] font-semibold">quorvelin</span>
      </Link>
      <nav aria-label="Primary" className="flex flex-col gap-0.5 px-2">
        {NAV_ENTRIES.map((nav) => (
          <Link
            key={nav.target}
            to={nav.route}
            current={nav.target === current}
            className={mergeClasses(
              "flex min-h-10 items-center rounded-md px-3 text-sm text-muted hover:bg-raised",
              nav.target === current && "bg-raised font-medium text-text",
            )}
          >
            {nav.label}
          </Link>
        ))}
      </nav>
      <div className="mt-auto flex flex-col gap-2 border-t border-border px-4 py-3">
        {email ? <p className="m-0 truncate text-xs text-muted">{email}</p> : null}
        {action ? <div className="flex flex-col items-stretch gap-1.5">{action}</div> : null}
      </div>
    </aside>
  );
}

const MORE: readonly ScreenName[] = ["timeline", "clients", "projects", "import", "actors", "settings"];
const FIRST: readonly ScreenName[] = ["timer", "entries", "reports"];
const navOf = (target: ScreenName) => NAV_ENTRIES.find((nav) => nav.target === target)!;

export function MobileNav({ page }: { page: ScreenName }) {
  const cell = "flex min-h-11 flex-1 basis-0 items-center justify-center rounded-md text-[0.82rem] font-semibold text-muted";
  return (
    <nav
      data-slot="mobile-nav"
      aria-label="Primary"
      className="fixed inset-x-0 bottom-0 z-40 hidden gap-1 border-t border-border bg-background px-2 pt-1.5 pb-[calc(0.375rem+env(safe-area-inset-bottom))] print:hidden phone:flex"
    >
      {FIRST.map((target) => (
        <Link key={target} to={navOf(target).route} current={page === target} className={mergeClasses(cell, page === target && "bg-raised text-text")}>
          {navOf(target).label}
        </Link>
      ))}
      {/* Rebuilt on every page change, so the pop-up closes after a navigation. */}
      <details key={page} className="relative flex flex-1 basis-0">
        <summary className={mergeClasses(cell, "cursor-pointer list-none", MORE.includes(page) && "bg-raised text-text")}>More</summary>
        <div className="absolute right-0 bottom-full mb-[0.4rem] flex min-w-40 flex-col rounded-md border border-border bg-surface p-1 shadow-lg">
          {MORE.map((target) => (
            <Link
              key={target}
              to={navOf(target).route}
              current={page === target}
              className={mergeClasses("flex min-h-11 items-center rounded-sm px-3 text-sm text-muted", page === target && "text-text")}
            >
              {navOf(target).label}
            </Link>
          ))}
        </div>
      </details>
    </nav>
  );
}

const SCREEN_TITLES: Record<ScreenName, string> = {
  timeline: "Timeline",
  timer: "Timer",
  entries: "Entries",
  reports: "Reports",
  clients: "Clients",
  projects: "Projects",
  import: "Import",
  actors: "Actors",
  settings: "Settings",
};

const WIDE: ReadonlySet<ScreenName> = new Set(["entries", "clients", "projects", "import", "actors"]);

function TimerHint() {
  return (
    <p className="timer-hint m-0 text-center text-sm text-muted print:hidden phone:hidden">
      Shortcuts: <Kbd>s</Kbd> start/stop, <Kbd>c</Kbd> continue. Capture stays on the desktop app — there is none on a phone.
    </p>
  );
}

export interface AppShellProps {
  /** Extra content for the sidebar's action area. */
  action?: ReactNode;
  onAccountDeleted?: () => void;
}

/** The frame of the web application: sidebar or bottom bar, the timer panel and the current screen. */
export function AppShell({ action }: AppShellProps) {
  const me = useQuery({ queryKey: ME_KEY, queryFn: getMe });
  const path = useLocationPath();
  const phone = useIsPhone();
  const screen = screenFor(path, phone);
  const actorsArea = isActorsPath(path);
  const page: ScreenName = actorsArea ? "actors" : screen;

  useSystemTimezoneSync(me.data !== undefined);

  useEffect(() => {
    startSync().catch(() => {});
  }, []);

  useEffect(() => {
    const target = rootRedirect(path, phone);
    if (target !== null) navigate(target);
  }, [path, phone]);

  useEffect(() => {
    if (me.data !== undefined) writeStorage(ME_STORAGE_KEY, JSON.stringify(me.data));
  }, [me.data]);

  const session: Me | null = me.data ?? (me.isError ? readCachedMe() : null);
  const actorId = typeof session?.actor?.id === "string" ? session.actor.id : null;
  useEffect(() => {
    setErrorReportActor(actorId);
  }, [actorId]);

  const loading = me.isLoading;
  const gated = (name: ScreenName) => (
    <SessionGate loading={loading} session={session} screen={() => <ScreenPlaceholder screen={name} title={SCREEN_TITLES[name]} />} />
  );
  const content: ReactNode = actorsArea ? (
    <ScreenPlaceholder screen="actors" title="Actors" />
  ) : screen === "timer" ? (
    <TimerHint />
  ) : screen === "entries" || screen === "reports" ? (
    gated(screen)
  ) : (
    <ScreenPlaceholder screen={screen} title={SCREEN_TITLES[screen]} />
  );

  const timerScreen = screen === "timer" && !actorsArea;
  const wide = WIDE.has(page) || page === "timeline";
  return (
    <div data-page={page} className="flex min-h-screen bg-background text-text">
      <Sidebar current={page} email={me.data?.user?.email ?? null} action={action} />
      <div className="flex min-w-0 flex-1 flex-col">
        <TimerHeader layout={timerScreen ? "screen" : "bar"} />
        <main
          className={mergeClasses(
            "mx-auto w-full px-7 pb-9 print:max-w-none print:p-0",
            wide ? "max-w-none" : "max-w-5xl",
            page === "timeline" && "min-w-0",
            timerScreen ? "phone:p-0" : "phone:px-[0.85rem] phone:pb-[calc(4.75rem+env(safe-area-inset-bottom))]",
          )}
        >
          <TimezoneNotice user={me.data?.user} />
          {content}
        </main>
      </div>
      <MobileNav page={page} />
    </div>
  );
}
