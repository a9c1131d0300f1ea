// The kit's demo page: every component in its variants, for the browser
// screenshot test. Built apart from the product (vite.kit.config.ts).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { startThemeSync } from "../src/appearance";
import "./kit.css";
import { KitDemo } from "./KitDemo";

startThemeSync();

const container = document.getElementById("root");
if (!container) throw new Error("kit: #root element missing");
createRoot(container).render(
  <StrictMode>
    <KitDemo />
  </StrictMode>,
);
