import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { startThemeSync } from "./appearance/theme";
import { Placeholder } from "./shell/Placeholder";
import "./index.css";

startThemeSync();

const container = document.getElementById("root");
if (!container) throw new Error("quorvelin: #root element missing from the entry document");

createRoot(container).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
