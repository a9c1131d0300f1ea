/** Reads every page of a day's list, one page after another. */
import type { Page } from "./types";

export const DAY_PAGE_LIMIT = 200;

/**
 * Calls `fetchPage` with the cursor of the previous page (none for the first)
 * until a reply has no next cursor, and gives the items of every page in order.
 */
export async function collectPages<T, R extends Page>(
  fetchPage: (cursor: string | undefined) => Promise<R>,
  itemsOf: (reply: R) => readonly T[] | undefined,
): Promise<T[]> {
  const items: T[] = [];
  let cursor: string | undefined;
  for (;;) {
    const reply = await fetchPage(cursor);
    items.push(...(itemsOf(reply) ?? []));
    const next = reply.nextCursor;
    if (typeof next !== "string" || next === "") return items;
    cursor = next;
  }
}
