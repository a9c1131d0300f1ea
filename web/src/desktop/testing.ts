/** A fake of the agent's script object for tests: scripted commands and events the test emits. */
import { vi } from "vitest";
import type { BridgeEvent, DesktopBridge, DesktopState } from "./bridge";

export type CommandHandler = (args: Record<string, unknown> | undefined) => unknown;

export function desktopState(changes: Partial<DesktopState> = {}): DesktopState {
  return {
    signedIn: true,
    serverUrl: "https://time.example",
    deviceName: "Ada's Mac",
    capturePaused: false,
    privateMode: false,
    captureSupported: true,
    permissions: { accessibility: "granted" },
    signedOutReason: null,
    ...changes,
  };
}

export function fakeBridge(commands: Record<string, CommandHandler> = {}) {
  const listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const setTheme = vi.fn();
  const unlistened: string[] = [];
  let holdListen: Promise<void> | null = null;
  const bridge: DesktopBridge = {
    core: {
      invoke: (async (command: string, args?: Record<string, unknown>) => {
        calls.push([command, args]);
        const handler = commands[command];
        // The shell rejects with its message as plain text.
        if (!handler) throw `Command ${command} not found`;
        return handler(args);
      }) as DesktopBridge["core"]["invoke"],
    },
    event: {
      listen: (async (name: string, handler: (event: BridgeEvent) => void) => {
        if (holdListen) await holdListen;
        let set = listeners.get(name);
        if (!set) listeners.set(name, (set = new Set()));
        set.add(handler);
        return () => {
          unlistened.push(name);
          set.delete(handler);
        };
      }) as DesktopBridge["event"]["listen"],
    },
    window: { getCurrentWindow: () => ({ setTheme }) },
  };
  return {
    bridge,
    calls,
    setTheme,
    unlistened,
    commands,
    /** Names of the commands invoked, in order. */
    names: () => calls.map(([name]) => name),
    emit: (name: string, payload?: unknown) => {
      for (const handler of listeners.get(name) ?? []) handler({ payload });
    },
    listening: (name: string) => (listeners.get(name)?.size ?? 0) > 0,
    /** Holds every listen registration until the returned function is called. */
    holdRegistrations: () => {
      let release!: () => void;
      holdListen = new Promise<void>((resolve) => (release = resolve));
      return () => {
        holdListen = null;
        release();
      };
    },
  };
}
