import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetApiClient } from "../api";
import { json, scriptFetch, type Reply, type SeenRequest } from "../api/testing";
import { TimerHeader, type TimerLayout } from "./TimerHeader";

const PROJECTS = [
  { id: "p1", name: "Design" },
  { id: "p2", name: "Design review" },
];
const TASKS = [{ id: "t1", projectId: "p1", name: "Sketch" }];
const running = (changes: Record<string, unknown> = {}) => ({
  id: "e1",
  startedAt: new Date(Date.now() - 65_000).toISOString(),
  projectId: "p1",
  taskId: "t1",
  ...changes,
});

/** The timer event stream as a test pushes it. */
function eventSource() {
  const encoder = new TextEncoder();
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  return {
    response: new Response(body, { headers: { "content-type": "text/event-stream" } }),
    send: (value: unknown) => controller.enqueue(encoder.encode(`event: timer\ndata: ${JSON.stringify(value)}\n\n`)),
  };
}

function setup(layout: TimerLayout, answer: (request: SeenRequest) => Reply | undefined = () => undefined) {
  const stream = eventSource();
  const seen = scriptFetch((request) => {
    const path = new URL(request.url, "http://page").pathname + new URL(request.url, "http://page").search;
    if (path === "/api/timer/events") return new Promise<Reply>(() => {});
    return answer(request) ?? (path === "/api/projects" ? json({ projects: PROJECTS }) : path.startsWith("/api/tasks") ? json({ tasks: TASKS }) : json({}, 404));
  });
  // The stream's reply is a real streamed response, not a scripted one.
  const scripted = globalThis.fetch;
  vi.stubGlobal(
    "fetch",
    vi.fn((url: RequestInfo | URL, init?: RequestInit) =>
      String(url).endsWith("/api/timer/events") ? Promise.resolve(stream.response) : scripted(url, init),
    ),
  );
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const view = render(
    <QueryClientProvider client={client}>
      <TimerHeader layout={layout} />
    </QueryClientProvider>,
  );
  const calls = () => seen.filter((r) => r.method === "POST").map((r) => [new URL(r.url, "http://page").pathname, r.body]);
  return { client, view, stream, seen, calls };
}

afterEach(() => {
  vi.unstubAllGlobals();
  resetApiClient();
});

describe("TimerHeader", () => {
  it("shows idle until the stream says a timer runs, then its task, project and clock, and fills the form", async () => {
    const { stream, client, view } = setup("bar");
    expect(document.querySelector(".timer-pill")?.getAttribute("data-state")).toBe("idle");
    act(() => stream.send({ entry: running() }));
    await waitFor(() => expect(document.querySelector(".timer-pill")?.getAttribute("data-state")).toBe("running"));
    await waitFor(() => expect(document.querySelector("[data-timer-label]")?.textContent).toBe("Sketch · Design"));
    expect(document.querySelector(".timer-elapsed")?.textContent).toMatch(/^0:01:0\d$/);
    view.rerender(
      <QueryClientProvider client={client}>
        <TimerHeader layout="screen" />
      </QueryClientProvider>,
    );
    const [project, task] = screen.getAllByRole("combobox") as HTMLInputElement[];
    await waitFor(() => expect([project?.value, task?.value]).toEqual(["Design", "Sketch"]));
    expect(document.querySelector("[data-screen=timer]")?.getAttribute("data-running")).toBe("true");
  });

  it("a running entry without a project reads No project", async () => {
    const { stream } = setup("bar");
    act(() => stream.send({ entry: running({ projectId: null, taskId: null }) }));
    await waitFor(() => expect(document.querySelector("[data-timer-label]")?.textContent).toBe("No project"));
  });

  it("starts with a chosen project and a new task name, then marks the task lists stale", async () => {
    const { calls, client, seen } = setup("screen", (request) =>
      request.url.endsWith("/api/timer/start") ? json({ entry: running({ taskId: "t9" }) }) : undefined,
    );
    const taskReads = () => seen.filter((r) => r.url.includes("/api/tasks?projectId=p1")).length;
    const [project, task] = screen.getAllByRole("combobox") as HTMLInputElement[];
    await waitFor(() => expect(client.getQueryData(["projects"])).toBeDefined());
    fireEvent.change(project!, { target: { value: "design" } });
    fireEvent.keyDown(project!, { key: "Enter" });
    await waitFor(() => expect(task!.disabled).toBe(false));
    fireEvent.change(task!, { target: { value: "Draw" } });
    await waitFor(() => expect(screen.getByText("Create “Draw”")).toBeTruthy());
    fireEvent.click(screen.getByText("Create “Draw”"));
    await waitFor(() => expect(client.getQueryData(["tasks", "p1"])).toBeDefined());
    const readsBefore = taskReads();
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(calls()).toEqual([["/api/timer/start", JSON.stringify({ projectId: "p1", taskName: "Draw" })]]));
    // The shown task list is read again: the server may have created the task.
    await waitFor(() => expect(taskReads()).toBe(readsBefore + 1));
    expect(client.getQueryData(["timer"])).toEqual({ entry: running({ taskId: "t9", startedAt: expect.any(String) }) });
  });

  it.each([
    ["an ambiguous project", "Error: Pick a project from the list", "desi"],
    ["an unknown project", "Error: Pick a project from the list", "nope"],
  ])("%s stops the start with %s", async (_, text, typed) => {
    const { calls, client } = setup("screen");
    await waitFor(() => expect(client.getQueryData(["projects"])).toBeDefined());
    fireEvent.change(screen.getAllByRole("combobox")[0]!, { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(calls()).toEqual([]);
  });

  it.each([
    ["409 period_locked", "That period is locked. Unlock it to edit.", json({ error: "period_locked" }, 409)],
    ["500", "/api/timer/stop answered 500 internal_error (request id r1)", json({ error: "internal_error", requestId: "r1" }, 500)],
  ])("a stop answered %s shows %s", async (_, text, reply) => {
    const { stream } = setup("screen", (request) => (request.url.endsWith("/api/timer/stop") ? reply : undefined));
    act(() => stream.send({ entry: running() }));
    const stop = await screen.findByRole("button", { name: "Stop" });
    await waitFor(() => expect((stop as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(stop);
    expect((await screen.findByRole("alert")).textContent).toBe(text);
  });

  it("another conflict reads the timer from the server instead of showing an error", async () => {
    const { client, seen } = setup("bar", (request) => {
      if (request.url.endsWith("/api/timer/start")) return json({ error: "timer_running" }, 409);
      if (request.url.endsWith("/api/timer")) return json({ entry: running() });
      return undefined;
    });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(client.getQueryData(["timer"])).toMatchObject({ entry: { id: "e1" } }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(seen.some((r) => r.method === "GET" && r.url.endsWith("/api/timer"))).toBe(true);
  });

  it("s stops a running timer and c continues, once per press, not while a call is pending", async () => {
    let release!: () => void;
    const { stream, calls } = setup("bar", (request) => {
      if (request.url.endsWith("/api/timer/stop")) return json({ entry: null });
      if (request.url.endsWith("/api/timer/continue")) {
        return new Promise<Reply>((resolve) => (release = () => resolve(json({ entry: running({ id: "e2" }) })))) as unknown as Reply;
      }
      return undefined;
    });
    act(() => stream.send({ entry: running() }));
    await screen.findByRole("button", { name: "Stop" });
    fireEvent.keyDown(window, { key: "s" });
    await waitFor(() => expect(document.querySelector(".timer-pill")?.getAttribute("data-state")).toBe("idle"));
    expect(fireEvent.keyDown(window, { key: "c" })).toBe(false);
    fireEvent.keyDown(window, { key: "c" });
    fireEvent.keyDown(window, { key: "s" });
    await waitFor(() => expect(release).toBeDefined());
    act(() => release());
    await waitFor(() => expect(document.querySelector(".timer-pill")?.getAttribute("data-state")).toBe("running"));
    expect(calls().map((c) => c[0])).toEqual(["/api/timer/stop", "/api/timer/continue"]);
  });
});
