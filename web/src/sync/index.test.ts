import { afterEach, describe, expect, it, vi } from "vitest";
import { resetApiClient } from "../api";
import { json, scriptFetch } from "../api/testing";
import { createTaskOffline, syncEngine } from "./index";

afterEach(async () => {
  await syncEngine.clear();
  vi.unstubAllGlobals();
  resetApiClient();
});

describe("the page's replica", () => {
  it("queues a task made offline and sends it when the browser is online again", async () => {
    let online = false;
    const seen = scriptFetch((request) => {
      if (!online) return Promise.reject(new TypeError("Failed to fetch"));
      const change = (JSON.parse(request.body ?? "{}") as { changes: unknown[] }).changes[0];
      return json({ results: [change] });
    });
    const id = await createTaskOffline("p1", "Write the report");
    expect(await syncEngine.pending()).toEqual([
      expect.objectContaining({ table: "tasks", row: { id, revision: 1, projectId: "p1", name: "Write the report" } }),
    ]);
    online = true;
    window.dispatchEvent(new Event("online"));
    await vi.waitFor(async () => expect(await syncEngine.pending()).toEqual([]));
    expect(seen.at(-1)?.url).toBe("/api/sync");
    expect(seen.at(-1)?.headers.get("content-type")).toBe("application/json");
  });
});
