/** The timer panel's rules, as pure functions. */
import type { Entry } from "../api";

export interface Named {
  id: string;
  name: string;
}

/** The value under the query key ["timer"]. */
export interface TimerState {
  entry: Entry | null;
}

export interface TimerForm {
  projectId: string;
  projectQuery: string;
  taskId: string;
  taskQuery: string;
}

export const EMPTY_FORM: TimerForm = { projectId: "", projectQuery: "", taskId: "", taskQuery: "" };

/** The project and task that the form last took over from a running entry. */
export interface AppliedSelection {
  projectId: string | null;
  taskId: string | null;
}

export const NO_SELECTION: AppliedSelection = { projectId: null, taskId: null };

export type TimerStartBody = { projectId?: string; taskId?: string; taskName?: string };

const pad2 = (n: number) => String(n).padStart(2, "0");

/** H:MM:SS since the start, whole seconds rounded down, never negative. */
export function formatElapsed(start: string, now: number = Date.now()): string {
  const elapsed = Math.floor((now - Date.parse(start)) / 1000);
  const seconds = Number.isFinite(elapsed) && elapsed > 0 ? elapsed : 0;
  const minutes = Math.floor(seconds / 60);
  return `${Math.floor(minutes / 60)}:${pad2(minutes % 60)}:${pad2(seconds % 60)}`;
}

/** The items whose name contains the trimmed text, any case; all of them for empty text. */
export function filterByName<T extends { name: string }>(items: readonly T[], text: string): T[] {
  const needle = text.trim().toLowerCase();
  if (needle === "") return [...items];
  return items.filter((item) => item.name.toLowerCase().includes(needle));
}

/**
 * The project that typed text names: an exact name (any case) first, else a
 * single name containing it. Several candidates are "ambiguous".
 */
export function resolveProjectQuery<T extends Named>(projects: readonly T[], text: string): T | "ambiguous" | null {
  const wanted = text.trim();
  if (wanted === "") return null;
  const exact = projects.filter((p) => p.name.toLowerCase() === wanted.toLowerCase());
  const candidates = exact.length > 0 ? exact : filterByName(projects, wanted);
  if (candidates.length === 1) return candidates[0] ?? null;
  return candidates.length > 1 ? "ambiguous" : null;
}

/** The tasks to offer for the typed text, and the name to offer creating when no task has it. */
export function taskOptions<T extends Named>(tasks: readonly T[], text: string): { tasks: T[]; createLabel: string | null } {
  const wanted = text.trim();
  if (wanted === "") return { tasks: [...tasks], createLabel: null };
  const taken = tasks.some((t) => t.name.toLowerCase() === wanted.toLowerCase());
  return { tasks: filterByName(tasks, wanted), createLabel: taken ? null : wanted };
}

export type StartPlan =
  | { body: TimerStartBody; resolvedProject: Named | null }
  | { error: string };

/**
 * What a start sends for the form: {}, {projectId}, {projectId, taskId} or
 * {projectId, taskName}; or the text that stops it. `resolvedProject` is the
 * project found from typed text, which the form takes over.
 */
export function timerStartBody(form: TimerForm, projects: readonly Named[]): StartPlan {
  let projectId = form.projectId;
  let resolvedProject: Named | null = null;
  if (projectId === "") {
    const found = resolveProjectQuery(projects, form.projectQuery);
    if (found === "ambiguous") return { error: "Pick a project from the list" };
    if (found === null && form.projectQuery.trim() !== "") return { error: "Pick a project from the list" };
    if (found !== null) {
      projectId = found.id;
      resolvedProject = found;
    }
  }
  const typedTask = form.taskQuery.trim();
  const taskName = form.taskId === "" && typedTask !== "" ? typedTask : null;
  if (taskName !== null && projectId === "") return { error: "A task needs a project" };
  const body: TimerStartBody = {};
  if (projectId !== "") body.projectId = projectId;
  if (form.taskId !== "") body.taskId = form.taskId;
  else if (taskName !== null) body.taskName = taskName;
  return { body, resolvedProject };
}

const textOrNull = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

/**
 * Brings the form in step with a running entry started anywhere: the form
 * shows the entry's project and task once their names are known, and the
 * user's own edits stay while the same entry keeps running.
 */
export function adoptRunningSelection(
  entry: Entry,
  applied: AppliedSelection,
  projects: readonly Named[] | undefined,
  tasks: readonly Named[] | undefined,
  form: TimerForm,
): { form: TimerForm; applied: AppliedSelection } {
  const next = { ...form };
  const nextApplied = { ...applied };
  const projectId = textOrNull(entry.projectId);
  if (projectId !== null && applied.projectId !== projectId) {
    next.projectId = projectId;
    const project = projects?.find((p) => p.id === projectId);
    if (project) {
      next.projectQuery = project.name;
      nextApplied.projectId = projectId;
    }
  }
  const taskId = textOrNull(entry.taskId);
  if (taskId === null) {
    nextApplied.taskId = null;
  } else if (applied.taskId !== taskId) {
    next.taskId = taskId;
    const task = tasks?.find((t) => t.id === taskId);
    if (task) {
      next.taskQuery = task.name;
      nextApplied.taskId = taskId;
    }
  }
  return { form: next, applied: nextApplied };
}

/** True for a text field, a select, or anything content-editable. */
export function isEditableTarget(target: EventTarget | Element | null | undefined): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const element = target as HTMLElement;
  const tag = element.tagName.toUpperCase();
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if (element.isContentEditable === true) return true;
  // Platforms without isContentEditable: the nearest content-editable attribute decides.
  if (element.isContentEditable === undefined && typeof element.closest === "function") {
    const holder = element.closest("[contenteditable]");
    return holder !== null && holder.getAttribute("contenteditable") !== "false";
  }
  return false;
}

export type TimerKeyAction = "toggle" | "continue";

/** "s" toggles and "c" continues, unless repeated, with a modifier other than Shift, or typed into a field. */
export function timerKeyAction(
  event: Pick<KeyboardEvent, "key" | "repeat" | "ctrlKey" | "metaKey" | "altKey" | "target">,
): TimerKeyAction | null {
  if (event.repeat || event.ctrlKey || event.metaKey || event.altKey) return null;
  if (isEditableTarget(event.target)) return null;
  const key = typeof event.key === "string" ? event.key.toLowerCase() : "";
  if (key === "s") return "toggle";
  if (key === "c") return "continue";
  return null;
}
