import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api";
import { initErrorReporting, reportError, setErrorReportActor, stopErrorReporting, type CrashReport } from "./errorReporting";

function started() {
  const reports: CrashReport[] = [];
  const createClient = vi.fn(() => ({ send: (report: CrashReport) => void reports.push(report) }));
  expect(initErrorReporting({ database: " db ", version: "", createClient })).toBe(true);
  expect(createClient).toHaveBeenCalledWith({ database: "db", application: "Quorvelin Web", version: "dev" });
  return reports;
}

afterEach(() => {
  stopErrorReporting();
  vi.unstubAllGlobals();
  delete (window as { __QUORVELIN__?: unknown }).__QUORVELIN__;
});

describe("error reporting", () => {
  it("starts nothing without a database or inside the agent, and then reports nothing", () => {
    const createClient = vi.fn(() => ({ send: vi.fn() }));
    expect(initErrorReporting({ database: "  ", createClient })).toBe(false);
    (window as { __QUORVELIN__?: unknown }).__QUORVELIN__ = {};
    expect(initErrorReporting({ database: "db", createClient })).toBe(false);
    expect(createClient).not.toHaveBeenCalled();
    expect(() => reportError(new Error("x"))).not.toThrow();
  });

  it.each([
    ["a plain code", "period_locked", "/api/entries answered 409 period_locked"],
    ["a code with a dash", "bad-code", "/api/entries answered 409"],
  ])("an ApiError with %s is reported as %s, with the route, actor and request id", (_, code, message) => {
    const reports = started();
    setErrorReportActor("actor-1");
    const error = new ApiError("/api/entries?from=2024-05-01", 409, { error: code, requestId: "r1" }, null);
    reportError(error);
    reportError(error);
    expect(reports).toHaveLength(1);
    expect(reports[0]?.error.message).toBe(message);
    expect(reports[0]?.error.name).toBe("ApiError");
    expect(reports[0]?.error.stack?.split("\n")[0]).toBe(`ApiError: ${message}`);
    expect(reports[0]?.attributes).toEqual({ route: window.location.pathname, actorId: "actor-1", requestId: "r1" });
  });

  it.each([
    ["a text", "boom", "boom"],
    ["nothing", undefined, "Unknown error"],
  ])("%s thrown becomes an error with the message %s", (_, value, message) => {
    const reports = started();
    reportError(value);
    expect(reports[0]?.error.message).toBe(message);
  });

  it("listens to the window's unhandled rejections", () => {
    const reports = started();
    const event = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(event, "reason", { value: new TypeError("lost") });
    window.dispatchEvent(event);
    expect(reports.map((r) => `${r.error.name}: ${r.error.message}`)).toEqual(["TypeError: lost"]);
  });
});
