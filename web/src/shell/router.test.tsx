import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { isActorsPath, Link, navigate, rootRedirect, screenFor, screenForPath } from "./router";

afterEach(() => {
  window.history.replaceState({}, "", "/");
});

describe("routes", () => {
  it.each([
    ["/app/timer", "timer"],
    ["/app/timer/x", "timer"],
    ["/app/timeline-old", "timeline"],
    ["/app/timeline", "timeline"],
    ["/app", "timeline"],
    ["/app/entries", "entries"],
    ["/app/reports/2024", "reports"],
    ["/app/clients", "clients"],
    ["/app/projects", "projects"],
    ["/app/import", "import"],
    ["/app/settings", "settings"],
    ["/app/actors/abc", "timeline"],
    ["/elsewhere", "timeline"],
  ])("%s selects %s", (path, screenName) => {
    expect(screenForPath(path)).toBe(screenName);
  });

  it.each([
    ["/app", true, "timer", "/app/timer"],
    ["/app/", true, "timer", "/app/timer"],
    ["/app/", false, "timeline", null],
    ["/app/entries", true, "entries", null],
  ])("%s on a phone (%s) shows %s and moves to %s", (path, phone, screenName, target) => {
    expect(screenFor(path, phone)).toBe(screenName);
    expect(rootRedirect(path, phone)).toBe(target);
  });

  it.each([
    ["/app/actors", true],
    ["/app/actors/abc", true],
    ["/app/actorsx", false],
  ])("%s is in the actors area: %s", (path, inside) => {
    expect(isActorsPath(path)).toBe(inside);
  });
});

describe("navigate and Link", () => {
  it("pushes a history entry and tells the location hooks, but not for the current address", () => {
    const heard: string[] = [];
    const onPop = () => heard.push(window.location.pathname + window.location.search);
    window.addEventListener("popstate", onPop);
    const before = window.history.length;
    navigate("/app/entries?who=me");
    navigate("/app/entries?who=me");
    window.removeEventListener("popstate", onPop);
    expect(window.history.length).toBe(before + 1);
    expect(heard).toEqual(["/app/entries?who=me"]);
  });

  it.each([
    ["a plain click", {}, "/app/reports"],
    ["a click with Meta", { metaKey: true }, "/"],
    ["a click with Control", { ctrlKey: true }, "/"],
    ["a click with Shift", { shiftKey: true }, "/"],
    ["a middle click", { button: 1 }, "/"],
  ])("%s leaves the page at %s", (_, modifiers, path) => {
    render(
      <Link to="/app/reports" current>
        Reports
      </Link>,
    );
    const link = screen.getByText("Reports");
    expect(link.getAttribute("aria-current")).toBe("page");
    fireEvent.click(link, modifiers);
    expect(window.location.pathname).toBe(path);
  });
});
