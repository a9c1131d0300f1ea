// The timer routes and their event stream, over HTTP.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { useTestServer } from "../testing.js";

const server = useTestServer();
const { call } = server;

beforeEach(async () => {
  await call("PUT", "/__test/catalog", {
    projects: [
      { id: "p1", name: "Design" },
      { id: "p2", name: "Old", archived: true },
    ],
    tasks: [{ id: "t1", projectId: "p1", name: "Sketch" }],
  });
});

/** Reads server-sent event blocks from the stream until `count` have arrived. */
async function readEvents(response: Response, count: number): Promise<string[]> {
  const reader = response.body!.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  const blocks: string[] = [];
  while (blocks.length < count) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += value;
    const parts = buffer.split("\n\n");
    buffer = parts.pop() ?? "";
    blocks.push(...parts);
  }
  await reader.cancel();
  return blocks;
}

describe("the timer", () => {
  test("starts, refuses a second start, stops and continues with the same project and task", async () => {
    const started = await call("POST", "/api/timer/start", { projectId: "p1", taskId: "t1" });
    assert.equal(started.status, 200);
    assert.deepEqual([started.body.entry.projectId, started.body.entry.taskId, started.body.entry.stoppedAt], ["p1", "t1", null]);
    assert.deepEqual((await call("GET", "/api/timer")).body, { entry: started.body.entry });

    const again = await call("POST", "/api/timer/start", {});
    assert.deepEqual([again.status, again.body.error], [409, "timer_running"]);

    const stopped = await call("POST", "/api/timer/stop", {});
    assert.equal(stopped.body.entry.id, started.body.entry.id);
    assert.equal(typeof stopped.body.entry.stoppedAt, "string");
    assert.deepEqual((await call("GET", "/api/timer")).body, { entry: null });
    assert.equal((await call("POST", "/api/timer/stop", {})).status, 409);

    const continued = await call("POST", "/api/timer/continue", {});
    assert.notEqual(continued.body.entry.id, started.body.entry.id);
    assert.deepEqual([continued.body.entry.projectId, continued.body.entry.taskId], ["p1", "t1"]);
  });

  test("a task named at start is found in any case, or created in the project", async () => {
    const found = await call("POST", "/api/timer/start", { projectId: "p1", taskName: " sketch " });
    assert.equal(found.body.entry.taskId, "t1");
    await call("POST", "/api/timer/stop", {});
    const created = await call("POST", "/api/timer/start", { projectId: "p1", taskName: "Review" });
    const tasks = (await call("GET", "/api/tasks?projectId=p1")).body.tasks as { id: string; name: string }[];
    assert.deepEqual(tasks.map((t) => t.name), ["Sketch", "Review"]);
    assert.equal(created.body.entry.taskId, tasks[1]?.id);
  });

  for (const [name, body, path] of [
    ["an unknown project", { projectId: "nope" }, "projectId"],
    ["an archived project", { projectId: "p2" }, "projectId"],
    ["a task without a project", { taskName: "x" }, "projectId"],
    ["a task of another project", { projectId: "p1", taskId: "t9" }, "taskId"],
  ] as const) {
    test(`start refuses ${name}`, async () => {
      const reply = await call("POST", "/api/timer/start", body);
      assert.equal(reply.status, 400);
      assert.equal(reply.body.details[0].path, path);
      assert.deepEqual((await call("GET", "/api/timer")).body, { entry: null });
    });
  }

  test("continue with nothing stopped is a conflict", async () => {
    const reply = await call("POST", "/api/timer/continue", {});
    assert.deepEqual([reply.status, reply.body.error], [409, "nothing_to_continue"]);
  });

  test("live projects only, unless archived ones are asked for", async () => {
    assert.deepEqual((await call("GET", "/api/projects")).body.projects.map((p: { id: string }) => p.id), ["p1"]);
    assert.equal((await call("GET", "/api/projects?includeArchived=true")).body.projects.length, 2);
  });
});

describe("the timer event stream", () => {
  test("sends the state at connection, then every change, as timer events", async () => {
    const response = await fetch(`${server.origin}/api/timer/events`, { headers: { accept: "text/event-stream" } });
    assert.equal(response.status, 200);
    assert.match(response.headers.get("content-type") ?? "", /^text\/event-stream/);
    const reading = readEvents(response, 3);
    const started = await call("POST", "/api/timer/start", { projectId: "p1" });
    await call("POST", "/api/timer/stop", {});
    const blocks = await reading;
    assert.deepEqual(blocks, [
      `event: timer\ndata: ${JSON.stringify({ entry: null })}`,
      `event: timer\ndata: ${JSON.stringify({ entry: started.body.entry })}`,
      `event: timer\ndata: ${JSON.stringify({ entry: null })}`,
    ]);
  });

  test("refuses an unknown bearer token before streaming", async () => {
    const response = await fetch(`${server.origin}/api/timer/events`, { headers: { authorization: "Bearer nope" } });
    assert.equal(response.status, 401);
    await response.body?.cancel();
  });
});
