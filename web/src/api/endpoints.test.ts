import { afterEach, describe, expect, it, vi } from "vitest";
import * as api from "./index";
import { json, scriptFetch, type Reply } from "./testing";

afterEach(() => {
  api.resetApiClient();
  vi.unstubAllGlobals();
});

describe("endpoint requests", () => {
  it.each<[string, () => Promise<unknown>, string, string, unknown]>([
    ["listActors archived", () => api.listActors(true), "GET", "/api/actors?includeArchived=true", null],
    ["revokeActor sends no body", () => api.revokeActor("a/1"), "POST", "/api/actors/a%2F1/revoke", null],
    ["deleteAccount sends the email", () => api.deleteAccount("ada@example.com"), "DELETE", "/api/me", { email: "ada@example.com" }],
    ["stopTimer sends {}", () => api.stopTimer(), "POST", "/api/timer/stop", {}],
    ["continueTimer sends {}", () => api.continueTimer(), "POST", "/api/timer/continue", {}],
    [
      "listEntries sends its keys in a fixed order",
      () => api.listEntries({ cursor: "c1", billable: false, from: "2024-03-10", tag: "x", to: "2024-03-11" }),
      "GET",
      "/api/entries?from=2024-03-10&to=2024-03-11&tag=x&billable=false&cursor=c1",
      null,
    ],
    [
      "getReport sends its keys in a fixed order",
      () => api.getReport({ groupBy: "project", to: "2024-03-31", from: "2024-03-01" }),
      "GET",
      "/api/reports?from=2024-03-01&to=2024-03-31&groupBy=project",
      null,
    ],
    ["listTasks", () => api.listTasks({ projectId: "p1" }), "GET", "/api/tasks?projectId=p1", null],
    ["archiveClient", () => api.archiveClient("c1"), "PATCH", "/api/clients/c1", { archived: true }],
    ["unarchiveProject", () => api.unarchiveProject("p1"), "PATCH", "/api/projects/p1", { archived: false }],
    ["setSystemTimezone", () => api.setSystemTimezone("Europe/Berlin"), "POST", "/api/settings/system-timezone", { timezone: "Europe/Berlin" }],
    [
      "setSystemTimezone with follow",
      () => api.setSystemTimezone("Europe/Berlin", true),
      "POST",
      "/api/settings/system-timezone",
      { timezone: "Europe/Berlin", follow: true },
    ],
  ])("%s", async (_, call, method, url, body) => {
    const seen = scriptFetch(() => json({ client: {}, project: {} }));
    await call();
    expect(seen[0]).toMatchObject({ method, url });
    expect(seen[0]?.body === null ? null : JSON.parse(seen[0]?.body ?? "")).toEqual(body);
    expect(seen[0]?.headers.get("content-type")).toBe(body === null ? null : "application/json");
  });

  it("openTimerEvents asks for an event stream and passes the abort signal", async () => {
    const fetchMock = vi.fn(async () => new Response("", { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    const controller = new AbortController();
    await api.openTimerEvents(controller.signal);
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/api/timer/events");
    expect(new Headers(init.headers).get("accept")).toBe("text/event-stream");
    expect(init.signal).toBe(controller.signal);
  });

  it("operations that name a key return only that field", async () => {
    scriptFetch(() => json({ entry: { id: "e1" }, url: "https://cal", settings: { timezone: "UTC" } }));
    expect(await api.createEntry({})).toEqual({ id: "e1" });
    expect(await api.connectCalendar("/app/timeline")).toBe("https://cal");
    expect(await api.getSettings()).toEqual({ timezone: "UTC" });
  });
});

describe("day paging loops", () => {
  const pages = (replies: Reply[]) => scriptFetch((_, i) => replies[i] ?? json({}, 500));

  it("makes one request when the first reply's nextCursor is null", async () => {
    const seen = pages([json({ entries: [{ id: "a" }], nextCursor: null })]);
    expect(await api.listDayEntries("2024-03-10")).toEqual([{ id: "a" }]);
    expect(seen.map((r) => r.url)).toEqual(["/api/entries?from=2024-03-10&to=2024-03-10&overlaps=true&limit=200"]);
  });

  it("follows cursors until one is empty and joins the pages in order", async () => {
    const seen = pages([
      json({ activity: [{ id: "1" }], nextCursor: "c2" }),
      json({ activity: [{ id: "2" }, { id: "3" }], nextCursor: "c3" }),
      json({ activity: [], nextCursor: "" }),
    ]);
    expect(await api.listDayActivity("2024-03-10")).toEqual([{ id: "1" }, { id: "2" }, { id: "3" }]);
    expect(seen.map((r) => new URL(r.url, "http://x").searchParams.get("cursor"))).toEqual([null, "c2", "c3"]);
  });

  it("fails as a whole when any page fails", async () => {
    pages([json({ signals: [{ id: "1" }], nextCursor: "c2" }), json({ error: "boom" }, 500)]);
    await expect(api.listDaySignals("2024-03-10")).rejects.toMatchObject({ name: "ApiError", code: "boom" });
  });
});

describe("replies read as text", () => {
  it("exportReportCsv turns a plain-text 403 into an ApiError whose code is that text, path with query", async () => {
    scriptFetch(() => ({ status: 403, body: "forbidden" }));
    await expect(api.exportReportCsv({ from: "2024-03-01" })).rejects.toMatchObject({
      name: "ApiError",
      code: "forbidden",
      path: "/api/reports?from=2024-03-01&format=csv",
    });
  });

  it("exportReportCsv names an empty failure by its status and returns CSV text on success", async () => {
    scriptFetch((_, i) => (i === 0 ? { status: 502, body: "" } : { status: 200, body: "a,b\n1,2\n" }));
    await expect(api.exportReportCsv({})).rejects.toMatchObject({ code: "http_502" });
    expect(await api.exportReportCsv({})).toBe("a,b\n1,2\n");
  });

  it("exportAccount returns the text, and fails with an ApiError for /api/export", async () => {
    scriptFetch((_, i) => (i === 0 ? { status: 200, body: '{"entries":[]}' } : { status: 403, body: "nope" }));
    expect(await api.exportAccount()).toBe('{"entries":[]}');
    await expect(api.exportAccount()).rejects.toMatchObject({ name: "ApiError", path: "/api/export", code: "http_403" });
  });

  it("saveSettings fails with a plain error naming the status", async () => {
    const seen = scriptFetch(() => json({ error: "invalid_request", requestId: "r1" }, 400));
    const error = await api.saveSettings({ timezone: "Mars/Base" }).catch((e: unknown) => e);
    expect(error).not.toBeInstanceOf(api.ApiError);
    expect((error as Error).message).toBe("settings answered 400");
    expect(seen[0]).toMatchObject({ method: "PUT", body: '{"timezone":"Mars/Base"}' });
  });

  it.each<[string, Reply, string]>([
    ["the reply's error", json({ error: "Toggl refused the token." }, 400), "Toggl refused the token."],
    ["the status when the reply has no error", json({}, 502), "import answered 502"],
    ["the status when the reply is JSON null", json(null, 502), "import answered 502"],
    ["a missing summary", json({}), "import returned no summary"],
  ])("importToggl fails with %s", async (_, reply, message) => {
    scriptFetch(() => reply);
    await expect(api.importToggl({ workspaceId: 1 })).rejects.toThrow(message);
  });

  it("importToggl fails with the parser's error on a body that is not JSON", async () => {
    scriptFetch(() => ({ status: 200, body: "<html>" }));
    await expect(api.importToggl({})).rejects.toBeInstanceOf(SyntaxError);
  });

  it("hasTogglToken needs configured true", () => {
    expect(api.hasTogglToken({ togglApiToken: { configured: true } })).toBe(true);
    expect(api.hasTogglToken({ togglApiToken: { configured: "yes" } })).toBe(false);
    expect(api.hasTogglToken({})).toBe(false);
    expect(api.hasTogglToken(null)).toBe(false);
  });
});
