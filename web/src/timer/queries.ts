/** The cached reads the timer panel shares with the rest of the page. */
import { useQuery } from "@tanstack/react-query";
import { getProjects, getTimer, listTasks } from "../api";
import type { Named, TimerState } from "./model";

export const TIMER_KEY = ["timer"] as const;
export const PROJECTS_KEY = ["projects"] as const;
export const tasksKey = (projectId: string) => ["tasks", projectId] as const;

/**
 * The timer as the event stream and the timer calls leave it. Never fetched
 * by itself: the stream's first event brings the state.
 */
export function useTimerState(): TimerState | undefined {
  return useQuery({
    queryKey: TIMER_KEY,
    queryFn: async (): Promise<TimerState> => getTimer(),
    enabled: false,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    retry: false,
  }).data;
}

const asNamed = (items: readonly Record<string, unknown>[]): Named[] =>
  items.flatMap((item) =>
    typeof item.id === "string" ? [{ ...item, id: item.id, name: typeof item.name === "string" ? item.name : "" }] : [],
  );

export function useProjects(): Named[] | undefined {
  return useQuery({
    queryKey: PROJECTS_KEY,
    queryFn: async () => asNamed((await getProjects()).projects ?? []),
  }).data;
}

/** A project's tasks; nothing is read for an empty project id. */
export function useTasks(projectId: string): Named[] | undefined {
  return useQuery({
    queryKey: tasksKey(projectId),
    queryFn: async () => asNamed((await listTasks({ projectId })).tasks ?? []),
    enabled: projectId !== "",
  }).data;
}
