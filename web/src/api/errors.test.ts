import { afterEach, describe, expect, it, vi } from "vitest";
import { resetApiClient } from "./client";
import { ApiError, describeError, withRequestId } from "./errors";
import { apiRequest } from "./request";
import { scriptFetch } from "./testing";

afterEach(() => {
  resetApiClient();
  vi.unstubAllGlobals();
});

describe("ApiError from a reply", () => {
  it("reads a 500 with a non-JSON body as http_500, with the header's request id", async () => {
    scriptFetch(() => ({ status: 500, body: "<html>oops</html>", headers: { "x-request-id": "hdr-1" } }));
    const error = (await apiRequest("/api/me?x=1").catch((e: unknown) => e)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ name: "ApiError", path: "/api/me?x=1", status: 500, body: {}, code: "http_500" });
    expect(error.message).toBe("/api/me?x=1 answered 500");
    expect(error.requestId).toBe("hdr-1");
  });

  it("prefers the body's request id and names the error in the message", () => {
    const error = new ApiError("/api/entries", 409, { error: "period_locked", requestId: "body-1" }, "hdr-1");
    expect(error.message).toBe("/api/entries answered 409 period_locked (request id body-1)");
    expect(error.requestId).toBe("body-1");
  });

  // Bodies that are JSON but not the error shape count as no body.
  it.each([
    ["a list", ["period_locked"]],
    ["a number", 42],
    ["null", null],
    ["an error that is not text", { error: { code: "x" }, requestId: "r" }],
  ])("treats %s as no body", (_, body) => {
    const error = new ApiError("/p", 502, body, null);
    expect(error.body).toEqual({});
    expect(error.code).toBe("http_502");
    expect(error.message).toBe("/p answered 502");
    expect(describeError(error)).toBe("http 502");
  });

  it("never writes an empty request id", () => {
    const error = new ApiError("/p", 400, { error: "bad_thing", requestId: "" }, "");
    expect(error.message).toBe("/p answered 400 bad_thing");
    expect(error.requestId).toBeNull();
    expect(withRequestId("Could not save.", error)).toBe("Could not save.");
  });

  it("falls back to the header when the body's request id is empty", () => {
    const error = new ApiError("/p", 400, { error: "bad_thing", requestId: "" }, "hdr-2");
    expect(error.message).toBe("/p answered 400 bad_thing");
    expect(error.requestId).toBe("hdr-2");
  });
});

describe("describeError", () => {
  const api = (body: unknown, status = 400, header: string | null = "req-9") => new ApiError("/p", status, body, header);

  it.each([
    ["client_name_taken", "A live client with that name already exists."],
    ["report_name_taken", "A saved report with that name already exists."],
    ["period_locked", "That period is locked. Unlock it to edit."],
    ["period_overlaps", "That overlaps a period already locked for this client."],
    ["period_has_running_entry", "Stop the running timer on this client before locking the period."],
    ["unknown_client", "That client is gone."],
  ])("gives the fixed text for %s, without a request id", (code, text) => {
    expect(describeError(api({ error: code }))).toBe(text);
  });

  it.each<[string, unknown, number, string]>([
    [
      "invalid_request with details joins their messages",
      { error: "invalid_request", details: [{ path: "a", message: "Name is required." }, { path: "b", message: "Rate must be positive." }] },
      400,
      "Name is required. Rate must be positive.",
    ],
    ["invalid_request without details reads the code", { error: "invalid_request", details: [] }, 400, "invalid request (request id req-9)"],
    ["invalid_request with details that are not a list", { error: "invalid_request", details: "oops" }, 400, "invalid request (request id req-9)"],
    ["another code reads with spaces and the request id", { error: "stopped_before_started" }, 400, "stopped before started (request id req-9)"],
    ["a bare 502", {}, 502, "http 502 (request id req-9)"],
  ])("%s", (_, body, status, text) => {
    expect(describeError(api(body, status))).toBe(text);
  });

  it.each<[string, unknown, string]>([
    ["an error object", new TypeError("Failed to fetch"), "Failed to fetch"],
    ["a shell failure as text", "not signed in", "Something went wrong."],
    ["undefined", undefined, "Something went wrong."],
  ])("describes %s", (_, error, text) => {
    expect(describeError(error)).toBe(text);
  });

  it("withRequestId leaves other errors alone", () => {
    expect(withRequestId("Could not switch the timezone.", new Error("x"))).toBe("Could not switch the timezone.");
    expect(withRequestId("Could not switch the timezone.", api({ error: "x" }))).toBe(
      "Could not switch the timezone. (request id req-9)",
    );
  });
});
