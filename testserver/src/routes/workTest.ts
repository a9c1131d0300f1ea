/** Test-only scripting of the work data, under /__test/. */
import { invalidRequest, readJsonObject, sendJson, type Route } from "../http.js";
import type { Project, Task } from "./work.js";

function isText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/** `value` as projects when it is a list of {id, name, archived?} with non-empty texts; else null. */
export function readProjects(value: unknown): Project[] | null {
  if (!Array.isArray(value) || !value.every((p: Partial<Project>) => isText(p?.id) && isText(p?.name))) return null;
  return (value as Project[]).map((p) => ({ id: p.id, name: p.name, archived: p.archived === true }));
}

export const workTestRoutes: Route[] = [
  {
    // {"projects": [{id, name, archived?}], "tasks": [{id, projectId, name}]}: replaces both lists.
    method: "PUT",
    path: "/__test/catalog",
    handler: async ({ req, res, state }) => {
      const body = await readJsonObject(req);
      const projects = readProjects(body.projects);
      const tasks = body.tasks;
      const tasksOk =
        Array.isArray(tasks) &&
        tasks.every((t: Partial<Task>) => isText(t?.id) && isText(t?.projectId) && isText(t?.name));
      if (projects === null || !tasksOk) {
        throw invalidRequest([{ path: "", message: "projects need id and name; tasks need id, projectId and name." }]);
      }
      state.work.projects = projects;
      state.work.tasks = (tasks as Task[]).map((t) => ({ id: t.id, projectId: t.projectId, name: t.name }));
      sendJson(res, 200, { projects: state.work.projects, tasks: state.work.tasks });
    },
  },
];
