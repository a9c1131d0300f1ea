import { describe, expect, it } from "vitest";
import {
  adoptRunningSelection,
  EMPTY_FORM,
  filterByName,
  formatElapsed,
  isEditableTarget,
  NO_SELECTION,
  resolveProjectQuery,
  taskOptions,
  timerKeyAction,
  timerStartBody,
  type TimerForm,
} from "./model";

const PROJECTS = [
  { id: "p1", name: "Design" },
  { id: "p2", name: "Design review" },
  { id: "p3", name: "Support" },
];
const form = (changes: Partial<TimerForm>): TimerForm => ({ ...EMPTY_FORM, ...changes });

describe("formatElapsed", () => {
  const now = Date.parse("2024-05-01T12:00:00.000Z");
  it.each([
    ["1 h 2 min 3.9 s ago", now - (3600 + 120 + 3.9) * 1000, "1:02:03"],
    ["a start in the future", now + 5000, "0:00:00"],
    ["more than a day ago", now - 27 * 3600 * 1000, "27:00:00"],
  ])("%s shows %s", (_, start, text) => {
    expect(formatElapsed(new Date(start).toISOString(), now)).toBe(text);
  });
});

describe("project and task lookup", () => {
  it.each([
    ["design", "p1"],
    ["DESIGN", "p1"],
    ["desi", "ambiguous"],
    ["port", "p3"],
    ["nothing like it", null],
    ["   ", null],
  ])("%s resolves to %s", (text, expected) => {
    const found = resolveProjectQuery(PROJECTS, text);
    expect(typeof found === "object" && found !== null ? found.id : found).toBe(expected);
  });

  it("filterByName keeps the order and ignores case and surrounding spaces", () => {
    expect(filterByName(PROJECTS, "  SIGN ").map((p) => p.id)).toEqual(["p1", "p2"]);
    expect(filterByName(PROJECTS, "")).toHaveLength(3);
  });

  it.each([
    ["", 2, null],
    ["draw", 0, "draw"],
    ["sketch", 1, null],
    ["sk", 1, "sk"],
  ])("taskOptions for %j: %s tasks, create label %s", (text, count, createLabel) => {
    const result = taskOptions([{ id: "t1", name: "Sketch" }, { id: "t2", name: "Review" }], text);
    expect([result.tasks.length, result.createLabel]).toEqual([count, createLabel]);
  });
});

describe("timerStartBody", () => {
  it.each([
    ["an empty form", form({}), { body: {} }],
    ["a chosen project", form({ projectId: "p3", projectQuery: "Support" }), { body: { projectId: "p3" } }],
    ["a typed exact name", form({ projectQuery: "design" }), { body: { projectId: "p1" } }],
    ["an ambiguous name", form({ projectQuery: "desi" }), { error: "Pick a project from the list" }],
    ["an unknown name", form({ projectQuery: "Nope" }), { error: "Pick a project from the list" }],
    ["a task without a project", form({ taskQuery: "Write" }), { error: "A task needs a project" }],
    ["a chosen task", form({ projectId: "p1", taskId: "t1", taskQuery: "Sketch" }), { body: { projectId: "p1", taskId: "t1" } }],
    ["a new task name", form({ projectId: "p1", taskQuery: "  Draw " }), { body: { projectId: "p1", taskName: "Draw" } }],
  ])("%s", (_, input, expected) => {
    expect(timerStartBody(input, PROJECTS)).toMatchObject(expected);
  });

  it("names the project it resolved from typed text, for the form to take over", () => {
    expect(timerStartBody(form({ projectQuery: "support" }), PROJECTS)).toEqual({
      body: { projectId: "p3" },
      resolvedProject: PROJECTS[2],
    });
  });
});

describe("adoptRunningSelection", () => {
  const entry = { id: "e1", startedAt: "2024-05-01T09:00:00.000Z", projectId: "p1", taskId: "t1" };
  const tasks = [{ id: "t1", name: "Sketch" }];

  it("fills the form with the entry's project and task once their names are known", () => {
    const early = adoptRunningSelection(entry, NO_SELECTION, undefined, undefined, EMPTY_FORM);
    expect(early.form).toMatchObject({ projectId: "p1", projectQuery: "", taskId: "t1" });
    expect(early.applied).toEqual(NO_SELECTION);
    const later = adoptRunningSelection(entry, early.applied, PROJECTS, tasks, early.form);
    expect(later.form).toEqual({ projectId: "p1", projectQuery: "Design", taskId: "t1", taskQuery: "Sketch" });
    expect(later.applied).toEqual({ projectId: "p1", taskId: "t1" });
  });

  it("leaves the user's edits alone while the same entry keeps running", () => {
    const edited = form({ projectId: "p3", projectQuery: "Support" });
    const result = adoptRunningSelection(entry, { projectId: "p1", taskId: "t1" }, PROJECTS, tasks, edited);
    expect(result.form).toEqual(edited);
  });

  it("an entry without a task forgets the applied task and keeps the form's", () => {
    const result = adoptRunningSelection({ ...entry, taskId: null }, { projectId: "p1", taskId: "t1" }, PROJECTS, tasks, form({ taskQuery: "Mine" }));
    expect(result.applied.taskId).toBeNull();
    expect(result.form.taskQuery).toBe("Mine");
  });
});

describe("timer keys", () => {
  const input = document.createElement("input");
  const editable = document.createElement("div");
  editable.setAttribute("contenteditable", "true");
  const inside = document.createElement("span");
  editable.append(inside);
  const plain = document.createElement("div");

  it.each([
    ["s", {}, "toggle"],
    ["S", { shiftKey: true }, "toggle"],
    ["c", {}, "continue"],
    ["x", {}, null],
    ["s", { metaKey: true }, null],
    ["s", { ctrlKey: true }, null],
    ["s", { altKey: true }, null],
    ["s", { repeat: true }, null],
    ["s", { target: input }, null],
    ["s", { target: inside }, null],
  ])("%s with %o gives %s", (key, extra, action) => {
    const event = { key, repeat: false, ctrlKey: false, metaKey: false, altKey: false, target: plain, ...extra };
    expect(timerKeyAction(event)).toBe(action);
  });

  it.each([
    ["textarea", true],
    ["select", true],
    ["button", false],
  ])("a %s is editable: %s", (tag, editableTag) => {
    expect(isEditableTarget(document.createElement(tag))).toBe(editableTag);
  });
});
