/** Projects and tasks as the timer panel reads them. */
import { authenticate } from "../auth.js";
import { sendJson, type Route } from "../http.js";

export const catalogRoutes: Route[] = [
  {
    // Live projects; ?includeArchived=true adds the archived ones.
    method: "GET",
    path: "/api/projects",
    handler: (ctx) => {
      authenticate(ctx);
      const all = ctx.url.searchParams.get("includeArchived") === "true";
      const projects = ctx.state.work.projects.filter((p) => all || !p.archived).map((p) => ({ ...p }));
      sendJson(ctx.res, 200, { projects });
    },
  },
  {
    // ?projectId= narrows to one project's tasks; ?q= to names containing the text (any case).
    method: "GET",
    path: "/api/tasks",
    handler: (ctx) => {
      authenticate(ctx);
      const projectId = ctx.url.searchParams.get("projectId");
      const q = (ctx.url.searchParams.get("q") ?? "").trim().toLowerCase();
      const tasks = ctx.state.work.tasks
        .filter((t) => (projectId === null || t.projectId === projectId) && t.name.toLowerCase().includes(q))
        .map((t) => ({ ...t }));
      sendJson(ctx.res, 200, { tasks });
    },
  },
];
