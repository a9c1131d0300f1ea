// Builds the kit's demo page (kit/) into dist-kit/, apart from the product
// build: the page the agent embeds stays exactly the product.
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";
import { defineConfig } from "vite";

export default defineConfig({
  root: resolve(import.meta.dirname, "kit"),
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: resolve(import.meta.dirname, "dist-kit"),
    emptyOutDir: true,
  },
});
