// The notice and the once-per-load report against the real stand-in server.
import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createServer, type RunningServer } from "../../../testserver/src/server";
import { createState, resetState } from "../../../testserver/src/state";
import { configureApiClient, getMe, resetApiClient } from "../api";
import { TimezoneNotice } from "./TimezoneNotice";
import { useSystemTimezoneSync } from "./timezoneSync";

let computerZone: string | null = "Europe/Berlin";
vi.mock("./zones", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./zones")>()),
  systemTimeZone: () => computerZone,
}));

const state = createState();
let server: RunningServer;
beforeAll(async () => {
  server = await createServer(state);
});
afterAll(async () => {
  resetApiClient();
  await server.close();
});
beforeEach(() => {
  resetState(state);
  localStorage.clear();
  configureApiClient({ origin: server.origin });
  computerZone = "Europe/Berlin";
});

const chooseZone = (timezone: string) => Object.assign(state.account.user, { timezone, timezoneSource: "chosen" });

function withCache(children: ReactNode, client = new QueryClient({ defaultOptions: { queries: { retry: false } } })) {
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

function Shell({ sync = false }: { sync?: boolean }) {
  const me = useQuery({ queryKey: ["me"], queryFn: getMe });
  useSystemTimezoneSync(sync && me.isSuccess);
  return (
    <>
      <span data-testid="zone">{me.data?.user.timezone}</span>
      <TimezoneNotice user={me.data?.user} />
    </>
  );
}

const notice = () => screen.queryByRole("status");

describe("TimezoneNotice", () => {
  it("stays hidden when the computer reports an alias of the chosen zone", async () => {
    chooseZone("Asia/Calcutta");
    computerZone = "Asia/Kolkata";
    render(withCache(<Shell />));
    await waitFor(() => expect(screen.getByTestId("zone").textContent).toBe("Asia/Calcutta"));
    expect(notice()).toBeNull();
  });

  it("Keep hides it for that pair on this device; another computer zone shows it again", async () => {
    chooseZone("Asia/Calcutta");
    const first = render(withCache(<Shell />));
    expect((await screen.findByRole("status")).textContent).toContain(
      "Your computer is on Europe/Berlin; Quorvelin uses Asia/Calcutta — switch?",
    );
    fireEvent.click(screen.getByRole("button", { name: "Keep Asia/Calcutta" }));
    expect(notice()).toBeNull();
    expect(localStorage.getItem("quorvelin.timezoneNotice.dismissed")).toBe("Europe/Berlin|Asia/Calcutta");
    first.unmount();

    render(withCache(<Shell />));
    await waitFor(() => expect(screen.getByTestId("zone").textContent).toBe("Asia/Calcutta"));
    expect(notice()).toBeNull();
    computerZone = "America/New_York";
    render(withCache(<Shell />));
    expect((await screen.findByRole("status")).textContent).toContain("Your computer is on America/New_York");
  });

  it("Switch makes the account follow this computer, and the notice goes once the account reads auto", async () => {
    chooseZone("Asia/Calcutta");
    render(withCache(<Shell />));
    fireEvent.click(await screen.findByRole("button", { name: "Switch" }));
    await waitFor(() => expect(screen.getByTestId("zone").textContent).toBe("Europe/Berlin"));
    expect(notice()).toBeNull();
    expect(state.account.user).toMatchObject({ timezone: "Europe/Berlin", timezoneSource: "auto" });
  });

  it("a failed Switch shows the fixed text with the server's request id", async () => {
    chooseZone("Asia/Calcutta");
    computerZone = "Mars/Olympus";
    render(withCache(<Shell />));
    fireEvent.click(await screen.findByRole("button", { name: "Switch" }));
    const alert = await screen.findByRole("alert");
    const failed = state.requests.findLast((r) => r.path === "/api/settings/system-timezone");
    expect(failed?.status).toBe(400);
    expect(alert.textContent).toMatch(/^Could not switch the timezone\. \(request id [0-9a-f-]{36}\)$/);
    expect((screen.getByRole("button", { name: "Switch" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("useSystemTimezoneSync", () => {
  const reports = () => state.requests.filter((r) => r.path === "/api/settings/system-timezone");

  it("reports once per load; an applied change reads the account again", async () => {
    const client = new QueryClient();
    const view = render(withCache(<Shell sync />, client));
    await waitFor(() => expect(screen.getByTestId("zone").textContent).toBe("Europe/Berlin"));
    expect(reports()).toHaveLength(1);
    view.unmount();
    render(withCache(<Shell sync />, client));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(reports()).toHaveLength(1);
  });

  it("sends nothing while disabled or when the computer zone is unknown", async () => {
    computerZone = null;
    render(withCache(<Shell sync />));
    render(withCache(<Shell />));
    await waitFor(() => expect(state.requests.filter((r) => r.path === "/api/me")).toHaveLength(2));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(reports()).toHaveLength(0);
  });
});
