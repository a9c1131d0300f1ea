import { describe, expect, it, vi } from "vitest";
import { parseTimerEvent, readTimerEvents, startTimerEventStream } from "./events";

const entry = { id: "e1", startedAt: "2024-05-01T09:00:00.000Z" };

/** A response whose body arrives in the given chunks. */
function streamed(chunks: (string | Uint8Array)[]): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(typeof chunk === "string" ? encoder.encode(chunk) : chunk);
      controller.close();
    },
  });
  return new Response(body);
}

async function eventsOf(chunks: (string | Uint8Array)[]) {
  const seen: unknown[] = [];
  await readTimerEvents(streamed(chunks), (event) => seen.push(event));
  return seen;
}

describe("parseTimerEvent", () => {
  it.each([
    ["a timer event", `event: timer\ndata: {"entry":null}`, { entry: null }],
    ["an unnamed event", `data: {"entry":null}`, { entry: null }],
    ["data over two lines", `event: timer\ndata: {"entry":\ndata:null}`, { entry: null }],
    ["comments and unknown fields", `: hello\nid: 4\nevent:timer\ndata:   {"entry":null}`, { entry: null }],
    ["another event name", `event: ping\ndata: {"entry":null}`, null],
    ["no data line", `event: timer`, null],
    ["data that is not JSON", `data: {entry`, null],
    ["an object without entry", `data: {"other":1}`, null],
    ["a list", `data: []`, null],
  ])("%s", (_, block, expected) => {
    expect(parseTimerEvent(block)).toEqual(expected);
  });
});

describe("readTimerEvents", () => {
  it("reads blocks split across chunks, even inside a multi-byte character, and drops the unfinished end", async () => {
    const text = `data: {"entry":{"id":"e1","note":"café"}}\n\n`;
    const bytes = new TextEncoder().encode(text);
    const cut = bytes.indexOf(0xc3) + 1;
    const seen = await eventsOf([bytes.slice(0, cut), bytes.slice(cut), `data: {"entry":null}\n\ndata: {"entry":`]);
    expect(seen).toEqual([{ entry: { id: "e1", note: "café" } }, { entry: null }]);
  });

  it("takes CRLF line ends, a CR and its LF arriving in different chunks", async () => {
    const seen = await eventsOf([`event: timer\r\ndata: ${JSON.stringify({ entry })}\r\n\r`, `\nevent: timer\r\ndata: {"entry":null}\r\n\r\n`]);
    expect(seen).toEqual([{ entry }, { entry: null }]);
  });

  it("fails for a response without a body", async () => {
    await expect(readTimerEvents(new Response(null), () => {})).rejects.toThrow("timer events had no body");
  });
});

describe("startTimerEventStream", () => {
  it("opens again 500 ms after the stream ends or is refused, and stops for good when told", async () => {
    const replies = [streamed([`data: {"entry":null}\n\n`]), new Response("{}", { status: 401 }), streamed([`data: ${JSON.stringify({ entry })}\n\n`])];
    const open = vi.fn(async () => replies.shift() ?? new Promise<Response>(() => {}));
    const onEvent = vi.fn();
    const delays: number[] = [];
    const stop = startTimerEventStream({ open, onEvent, delay: async (ms) => void delays.push(ms) });
    await vi.waitFor(() => expect(open).toHaveBeenCalledTimes(4));
    expect(onEvent.mock.calls).toEqual([[{ entry: null }], [{ entry }]]);
    expect(delays).toEqual([500, 500, 500]);
    const signal = (open.mock.calls[3] as unknown as [AbortSignal])[0];
    stop();
    expect(signal.aborted).toBe(true);
  });
});
