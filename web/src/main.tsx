import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { startThemeSync } from "./appearance/theme";
import { DesktopApp, detectDesktopBridge, PageErrorBoundary } from "./desktop";
import { AppShell, initErrorReporting } from "./shell";
import "./index.css";

// No crash-report database in this build: nothing is reported.
initErrorReporting({});
startThemeSync();

const container = document.getElementById("root");
if (!container) throw new Error("#root is missing from index.html");

const queryClient = new QueryClient({ defaultOptions: { queries: { retry: 1, refetchOnWindowFocus: false } } });
const bridge = detectDesktopBridge(window);

createRoot(container).render(
  <StrictMode>
    <PageErrorBoundary>
      <QueryClientProvider client={queryClient}>{bridge ? <DesktopApp bridge={bridge} /> : <AppShell />}</QueryClientProvider>
    </PageErrorBoundary>
  </StrictMode>,
);
