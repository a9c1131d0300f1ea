/**
 * The replica's endpoint: GET /api/sync?since=N gives the rows changed after
 * cursor N, a page at a time; POST /api/sync takes changes and answers each
 * with the server's version of its row.
 */
import { authenticate } from "../auth.js";
import { invalidRequest, readJsonObject, sendJson, type Route } from "../http.js";
import { recordRow, table, type SyncRow, type WorkData } from "./work.js";

/** Rows per pulled page. */
export const SYNC_PAGE_SIZE = 100;

function isRow(value: unknown): value is SyncRow {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const row = value as { id?: unknown; revision?: unknown };
  return typeof row.id === "string" && row.id !== "" && Number.isInteger(row.revision);
}

/**
 * The changes after `since`: each changed row once, as it is now, at the
 * position of its last change, at most a page of them. Rows a test script
 * has since removed are left out.
 */
function page(work: WorkData, since: number) {
  const lastChange = new Map<string, number>();
  for (let i = since; i < work.log.length; i++) {
    const change = work.log[i]!;
    if (table(work, change.table).has(change.id)) lastChange.set(`${change.table}:${change.id}`, i);
  }
  const positions = [...lastChange.values()].sort((a, b) => a - b).slice(0, SYNC_PAGE_SIZE);
  const changes = positions.map((i) => {
    const change = work.log[i]!;
    return { table: change.table, row: { ...table(work, change.table).get(change.id) } };
  });
  const done = positions.length < lastChange.size;
  const cursor = done ? positions[positions.length - 1]! + 1 : work.log.length;
  return { changes, cursor, more: done };
}

export const syncRoutes: Route[] = [
  {
    method: "GET",
    path: "/api/sync",
    handler: (ctx) => {
      authenticate(ctx);
      const text = ctx.url.searchParams.get("since") ?? "0";
      if (!/^\d{1,15}$/.test(text)) throw invalidRequest([{ path: "since", message: "since must be a cursor." }]);
      const since = Math.min(Number(text), ctx.state.work.log.length);
      sendJson(ctx.res, 200, page(ctx.state.work, since));
    },
  },
  {
    // A change is taken when its revision is above the stored one; otherwise
    // the stored row stands and is sent back.
    method: "POST",
    path: "/api/sync",
    handler: async (ctx) => {
      authenticate(ctx);
      const { changes } = await readJsonObject(ctx.req);
      if (!Array.isArray(changes) || changes.length === 0) {
        throw invalidRequest([{ path: "changes", message: "changes must be a non-empty list." }]);
      }
      const details = changes.flatMap((change: unknown, i) => {
        const c = change as { table?: unknown; row?: unknown } | null;
        const ok = typeof c === "object" && c !== null && typeof c.table === "string" && c.table !== "" && isRow(c.row);
        return ok ? [] : [{ path: `changes.${i}`, message: "A change is {table, row} with a text id and an integer revision." }];
      });
      if (details.length > 0) throw invalidRequest(details);
      const work = ctx.state.work;
      const results = (changes as { table: string; row: SyncRow }[]).map(({ table: name, row }) => {
        const stored = table(work, name).get(row.id);
        const kept = stored && stored.revision >= row.revision ? stored : recordRow(work, name, { ...row });
        return { table: name, row: { ...kept } };
      });
      sendJson(ctx.res, 200, { results });
    },
  },
];
