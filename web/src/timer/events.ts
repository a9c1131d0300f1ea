/** The timer's event stream: server-sent events read from a streamed fetch body. */
import type { TimerState } from "./model";

/**
 * One event block as the timer state it carries, or null: the event must be
 * named "timer" (or be unnamed) and its data a JSON object with `entry`.
 */
export function parseTimerEvent(block: string): TimerState | null {
  let name = "message";
  const data: string[] = [];
  for (const raw of block.split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line === "" || line.startsWith(":")) continue;
    if (line.startsWith("event:")) name = line.slice(6).trim();
    else if (line.startsWith("data:")) data.push(line.slice(5).replace(/^\s+/, ""));
  }
  if ((name !== "timer" && name !== "message") || data.length === 0) return null;
  let value: unknown;
  try {
    value = JSON.parse(data.join("\n"));
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value) || !("entry" in value)) return null;
  return value as TimerState;
}

/**
 * Reads the body to its end, handing each event to the handler in order.
 * Blocks end at a blank line; CRLF line ends count as LF. A block that the
 * body ends inside is dropped.
 */
export async function readTimerEvents(response: Response, handler: (event: TimerState) => void): Promise<void> {
  if (!response.body) throw new Error("timer events had no body");
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      // A CR at the end of one chunk meets its LF at the start of the next here.
      buffer = (buffer + decoder.decode(value, { stream: true })).replace(/\r\n/g, "\n");
      const blocks = buffer.split("\n\n");
      buffer = blocks.pop() ?? "";
      for (const block of blocks) {
        const event = parseTimerEvent(block);
        if (event) handler(event);
      }
    }
  } finally {
    reader.releaseLock();
  }
}

export interface TimerEventStreamOptions {
  open: (signal: AbortSignal) => Promise<Response>;
  onEvent: (event: TimerState) => void;
  /** Waits between connections; 500 ms by default. */
  delay?: (ms: number) => Promise<void>;
}

export const TIMER_RECONNECT_MS = 500;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Keeps the stream open until stopped: whenever it ends, for any reason, it
 * is opened again after 500 ms. Failures are never shown. Gives the stop function.
 */
export function startTimerEventStream({ open, onEvent, delay = wait }: TimerEventStreamOptions): () => void {
  const controller = new AbortController();
  let stopped = false;
  void (async () => {
    while (!stopped) {
      try {
        const response = await open(controller.signal);
        if (!response.ok) {
          void response.body?.cancel().catch(() => {});
          throw new Error(`timer events ${response.status}`);
        }
        await readTimerEvents(response, (event) => {
          if (!stopped) onEvent(event);
        });
      } catch {
        // The stream reconnects; nothing is shown.
      }
      if (stopped) break;
      await delay(TIMER_RECONNECT_MS);
    }
  })();
  return () => {
    stopped = true;
    controller.abort();
  };
}
