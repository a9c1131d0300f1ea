import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { startThemeSync } from "./appearance/theme";
import { AppShell, initErrorReporting } from "./shell";
import "./index.css";

initErrorReporting({});
startThemeSync();

const container = document.getElementById("root");
if (!container) throw new Error("#root is missing from index.html");

const queryClient = new QueryClient({ defaultOptions: { queries: { retry: 1, refetchOnWindowFocus: false } } });

createRoot(container).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <AppShell />
    </QueryClientProvider>
  </StrictMode>,
);
