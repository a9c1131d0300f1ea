import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type ThemeModule = typeof import("./theme");

/** A controllable colour-scheme media query. */
function fakeSystemScheme(light: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: light,
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", vi.fn(() => query));
  return {
    listeners,
    set(next: boolean) {
      query.matches = next;
      for (const listener of listeners) listener();
    },
  };
}

/** A fresh copy of the module, with its page-lifetime state at the start. */
async function freshTheme(): Promise<ThemeModule> {
  vi.resetModules();
  return import("./theme");
}

function otherTabWrites(key: string | null, value: string | null) {
  if (key === null) localStorage.clear();
  else if (value === null) localStorage.removeItem(key);
  else localStorage.setItem(key, value);
  window.dispatchEvent(new StorageEvent("storage", { key, newValue: value }));
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.head.innerHTML = `<meta name="theme-color" content="#0e1014">
    <style>:root { --color-background: #0e1014; } :root[data-theme="light"] { --color-background: #f4f2ed; }</style>`;
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("choice and resolution", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["system", "system"],
    ["blue", "system"],
    ["", "system"],
  ])("a stored %j reads as %s", async (stored, choice) => {
    const theme = await freshTheme();
    localStorage.setItem("quorvelin.theme", stored);
    expect(theme.readThemeChoice()).toBe(choice);
  });

  it.each([
    ["system", true, "light"],
    ["system", false, "dark"],
    ["light", false, "light"],
    ["dark", true, "dark"],
  ] as const)("%s with the system preferring light %s is %s", async (choice, light, resolved) => {
    const theme = await freshTheme();
    expect(theme.resolveTheme(choice, light)).toBe(resolved);
  });

  it("prefersLight is false where media queries cannot be evaluated", async () => {
    vi.stubGlobal("matchMedia", () => {
      throw new Error("no media queries");
    });
    const theme = await freshTheme();
    expect(theme.prefersLight()).toBe(false);
  });
});

describe("startThemeSync", () => {
  it("follows the system scheme while the choice is system, and theme-color follows the background", async () => {
    const system = fakeSystemScheme(false);
    const theme = await freshTheme();
    theme.startThemeSync();
    theme.startThemeSync();
    expect(system.listeners.size).toBe(1);
    expect(document.documentElement.dataset.theme).toBe("dark");
    system.set(true);
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(document.querySelector('meta[name="theme-color"]')?.getAttribute("content")).toBe("#f4f2ed");
  });

  it("follows another tab's choice, and tells listeners only of changes", async () => {
    fakeSystemScheme(false);
    const theme = await freshTheme();
    theme.startThemeSync();
    const listener = vi.fn();
    const unsubscribe = theme.subscribeTheme(listener);
    otherTabWrites("quorvelin.theme", "light");
    otherTabWrites("quorvelin.theme", "light");
    otherTabWrites("unrelated", "x");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(theme.themeSnapshot()).toEqual({ choice: "light", theme: "light" });
    unsubscribe();
    otherTabWrites("quorvelin.theme", "dark");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("storage cleared elsewhere: a page that chose nothing falls back to system, one that chose keeps it", async () => {
    fakeSystemScheme(true);
    const untouched = await freshTheme();
    localStorage.setItem("quorvelin.theme", "dark");
    untouched.startThemeSync();
    expect(untouched.themeSnapshot().choice).toBe("dark");
    otherTabWrites(null, null);
    expect(untouched.themeSnapshot()).toEqual({ choice: "system", theme: "light" });

    const chooser = await freshTheme();
    chooser.startThemeSync();
    chooser.setThemeChoice("dark");
    otherTabWrites(null, null);
    expect(chooser.themeSnapshot()).toEqual({ choice: "dark", theme: "dark" });
  });
});

describe("setThemeChoice", () => {
  it("stores the choice and applies it", async () => {
    fakeSystemScheme(false);
    const theme = await freshTheme();
    theme.setThemeChoice("light");
    expect(localStorage.getItem("quorvelin.theme")).toBe("light");
    expect(document.documentElement.dataset.theme).toBe("light");
  });

  it("with storage that throws, the choice lasts for this page", async () => {
    fakeSystemScheme(false);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const theme = await freshTheme();
    expect(() => theme.setThemeChoice("light")).not.toThrow();
    expect(theme.themeSnapshot()).toEqual({ choice: "light", theme: "light" });
    expect(document.documentElement.dataset.theme).toBe("light");
  });
});
