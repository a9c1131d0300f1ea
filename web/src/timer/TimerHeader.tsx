import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { ApiError, continueTimer, describeError, getTimer, openTimerEvents, startTimer, stopTimer, type Entry } from "../api";
import { Button, labelClasses, mergeClasses } from "../ui";
import { startTimerEventStream } from "./events";
import {
  adoptRunningSelection,
  EMPTY_FORM,
  filterByName,
  formatElapsed,
  NO_SELECTION,
  taskOptions,
  timerKeyAction,
  timerStartBody,
  type AppliedSelection,
  type Named,
  type TimerForm,
  type TimerState,
} from "./model";
import { TIMER_KEY, useProjects, useTasks, useTimerState } from "./queries";
import { SearchCombobox } from "./SearchCombobox";

export type TimerLayout = "screen" | "bar";

const idOf = (value: unknown): string => (typeof value === "string" ? value : "");

/** The failure's own string form: its kind, a colon and its message. */
function failureString(error: unknown): string {
  return String(error);
}

/** The clock of the running entry, read again every second. */
function useElapsed(entry: Entry | null): string {
  const [now, setNow] = useState(() => Date.now());
  const id = entry?.id ?? null;
  const startedAt = typeof entry?.startedAt === "string" ? entry.startedAt : null;
  useEffect(() => {
    if (id === null || startedAt === null) return;
    const tick = () => setNow(Date.now());
    const first = setTimeout(tick, 0);
    const every = setInterval(tick, 1000);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [id, startedAt]);
  if (startedAt === null) return "0:00:00";
  return formatElapsed(startedAt, now);
}

/**
 * The panel that drives the account's one timer. It keeps in step with every
 * other place that drives it through the server's event stream, and answers
 * the "s" and "c" keys on every screen.
 */
export function TimerHeader({ layout }: { layout: TimerLayout }) {
  const client = useQueryClient();
  const timer = useTimerState();
  const entry = timer?.entry ?? null;
  const running = entry !== null;
  const projects = useProjects();

  const [form, setForm] = useState<TimerForm>(EMPTY_FORM);
  const [applied, setApplied] = useState<AppliedSelection>(NO_SELECTION);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  const pendingRef = useRef(false);

  const tasks = useTasks(form.projectId);
  const runningProjectId = idOf(entry?.projectId);
  const runningTasks = useTasks(runningProjectId);

  // Keep the form in step with the running entry whenever the entry or a list it names changes.
  const [seen, setSeen] = useState<{ entry: Entry | null; projects?: Named[]; tasks?: Named[] } | null>(null);
  if (seen === null || seen.entry !== entry || seen.projects !== projects || seen.tasks !== tasks) {
    setSeen({ entry, projects, tasks });
    if (entry === null) {
      if (applied.projectId !== null || applied.taskId !== null) setApplied(NO_SELECTION);
    } else {
      const next = adoptRunningSelection(entry, applied, projects, tasks, form);
      setForm(next.form);
      setApplied(next.applied);
    }
  }

  // The event stream lives as long as the panel.
  useEffect(() => {
    void client.cancelQueries({ queryKey: TIMER_KEY });
    return startTimerEventStream({
      open: (signal) => openTimerEvents(signal),
      onEvent: (event) => {
        client.setQueryData(TIMER_KEY, event);
        void client.invalidateQueries({ queryKey: ["entries"] });
      },
    });
  }, [client]);

  const setTimer = (state: TimerState) => client.setQueryData(TIMER_KEY, state);

  const failed = (failure: unknown) => {
    if (failure instanceof ApiError && failure.status === 409) {
      if (failure.code === "period_locked") {
        setError(describeError(failure));
        return;
      }
      // The panel's view was out of date: take the server's.
      setError(null);
      getTimer().then(setTimer, () => {});
      return;
    }
    setError(failure instanceof ApiError ? failure.message : failureString(failure));
  };

  const run = async (call: () => Promise<TimerState>) => {
    if (pendingRef.current) return;
    pendingRef.current = true;
    setPending(true);
    try {
      const state = await call();
      setError(null);
      setTimer(state);
    } catch (failure) {
      failed(failure);
    } finally {
      pendingRef.current = false;
      setPending(false);
    }
  };

  const start = () => {
    if (pendingRef.current) return;
    const plan = timerStartBody(form, projects ?? []);
    if ("error" in plan) {
      failed(new Error(plan.error));
      return;
    }
    const found = plan.resolvedProject;
    if (found) setForm((f) => ({ ...f, projectId: found.id, projectQuery: found.name }));
    void run(async () => {
      const reply = await startTimer(plan.body);
      void client.invalidateQueries({ queryKey: ["tasks"] });
      return { entry: reply.entry ?? null };
    });
  };
  const stop = () =>
    void run(async () => {
      await stopTimer();
      return { entry: null };
    });
  const resume = () =>
    void run(async () => {
      const reply = await continueTimer();
      return { entry: reply.entry ?? null };
    });

  // The window's keys reach the latest handlers through a ref.
  const keys = useRef({ running, start, stop, resume });
  useEffect(() => {
    keys.current = { running, start, stop, resume };
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = timerKeyAction(event);
      if (action === null) return;
      event.preventDefault();
      if (pendingRef.current) return;
      const { running: isRunning, start: doStart, stop: doStop, resume: doResume } = keys.current;
      if (action === "continue") doResume();
      else if (isRunning) doStop();
      else doStart();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const elapsed = useElapsed(entry);

  const hideLabels = layout === "bar";
  const projectOptions = filterByName(projects ?? [], form.projectQuery).map((p) => ({ id: p.id, label: p.name }));
  const offered = taskOptions(tasks ?? [], form.taskQuery);
  const boxes = (
    <>
      <SearchCombobox
        label="Project"
        placeholder="Project"
        hideLabel={hideLabels}
        value={form.projectId || null}
        query={form.projectQuery}
        options={projectOptions}
        onQuery={(text) => setForm({ projectId: "", projectQuery: text, taskId: "", taskQuery: "" })}
        onSelect={(id) =>
          setForm((f) => ({
            projectId: id,
            projectQuery: projects?.find((p) => p.id === id)?.name ?? f.projectQuery,
            taskId: "",
            taskQuery: "",
          }))
        }
      />
      <SearchCombobox
        label="Task"
        placeholder="Task"
        hideLabel={hideLabels}
        value={form.taskId || null}
        query={form.taskQuery}
        options={offered.tasks.map((t) => ({ id: t.id, label: t.name }))}
        createLabel={form.projectId !== "" ? offered.createLabel : null}
        disabled={form.projectId === ""}
        onQuery={(text) => setForm((f) => ({ ...f, taskId: "", taskQuery: text }))}
        onSelect={(id) =>
          setForm((f) => ({ ...f, taskId: id, taskQuery: tasks?.find((t) => t.id === id)?.name ?? f.taskQuery }))
        }
        onCreate={(name) => setForm((f) => ({ ...f, taskId: "", taskQuery: name }))}
      />
    </>
  );
  const errorLine = error ? (
    <p role="alert" className="m-0 text-sm text-danger">
      {error}
    </p>
  ) : null;

  if (layout === "screen") {
    return (
      <header
        data-screen="timer"
        data-running={running ? "true" : "false"}
        className="timer-screen flex flex-col items-center gap-6 px-4 pt-10 pb-6 text-center print:hidden phone:gap-4 phone:pt-6"
      >
        <h1 className={mergeClasses("m-0 text-muted", labelClasses, "[@media(max-height:40rem)]:phone:hidden")}>Timer</h1>
        <div
          aria-live="polite"
          className={mergeClasses(
            "timer-elapsed font-mono text-7xl tabular-nums phone:text-6xl [@media(max-height:40rem)]:phone:text-3xl",
            running ? "text-accent" : "text-text",
          )}
        >
          {elapsed}
        </div>
        <div className="grid w-full max-w-xl grid-cols-2 gap-3 text-left phone:grid-cols-1 [@media(max-height:40rem)]:phone:grid-cols-2">
          {boxes}
        </div>
        <div className="grid w-full max-w-xl grid-cols-3 gap-3 phone:grid-cols-2">
          <Button
            variant={running ? "secondary" : "primary"}
            className="min-h-11 text-base phone:col-span-2"
            disabled={pending}
            onClick={start}
          >
            Start
          </Button>
          <Button variant={running ? "primary" : "secondary"} className="min-h-11 text-base" disabled={pending || !running} onClick={stop}>
            Stop
          </Button>
          <Button variant="secondary" className="min-h-11 text-base" disabled={pending} onClick={resume}>
            Continue
          </Button>
        </div>
        {errorLine}
      </header>
    );
  }

  return (
    <header className="timer-bar @container sticky top-0 z-30 flex flex-wrap items-center justify-end gap-2 bg-background px-7 py-2 print:hidden phone:px-3.5">
      {running ? (
        <div
          className="timer-pill flex max-w-full min-w-0 items-center gap-3 rounded-lg border border-accent bg-surface px-3 py-1.5 @max-3xl:w-full phone:w-full"
          data-state="running"
        >
          <span aria-hidden="true" className="size-2 shrink-0 rounded-full bg-accent" />
          <RunningLabel entry={entry} projects={projects} tasks={runningTasks} />
          <span aria-live="polite" className="timer-elapsed font-mono text-base tabular-nums">
            {elapsed}
          </span>
          <Button variant="primary" size="sm" disabled={pending} onClick={stop}>
            Stop
          </Button>
        </div>
      ) : (
        <div
          className="timer-pill flex max-w-full min-w-0 flex-wrap items-end gap-2 rounded-lg border border-border bg-surface px-3 py-1.5 @max-3xl:w-full phone:w-full"
          data-state="idle"
        >
          <span aria-hidden="true" className="mb-3.5 size-2 shrink-0 rounded-full bg-muted" />
          {boxes}
          <Button variant="secondary" disabled={pending} onClick={start}>
            Start
          </Button>
          <Button variant="ghost" disabled={pending} onClick={resume}>
            Continue
          </Button>
        </div>
      )}
      {errorLine}
    </header>
  );
}

function RunningLabel({ entry, projects, tasks }: { entry: Entry; projects?: Named[]; tasks?: Named[] }) {
  const projectId = idOf(entry.projectId);
  const taskId = idOf(entry.taskId);
  const projectText = projectId === "" ? "No project" : (projects?.find((p) => p.id === projectId)?.name ?? "…");
  const taskName = taskId === "" ? undefined : tasks?.find((t) => t.id === taskId)?.name;
  return (
    <span className="min-w-0 flex-1 truncate text-sm" data-timer-label="">
      {taskName !== undefined ? (
        <>
          {taskName}
          <span className="text-muted">{` · ${projectText}`}</span>
        </>
      ) : (
        projectText
      )}
    </span>
  );
}
