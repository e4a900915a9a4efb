// The focused-editor page's boot.
import "../ui/fonts.css";
import "../ui/styles.css";
import "katex/dist/katex.min.css";
import "./editor.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LocalizationProvider } from "../i18n/react";
import { EditorPage } from "./page";

// Marks the page so the shell's tests can tell which module ran.
document.documentElement.dataset.page = "editor";

const root = document.getElementById("root");
if (root && !root.hasChildNodes())
  createRoot(root).render(
    <StrictMode>
      <LocalizationProvider locale="en">
        <EditorPage />
      </LocalizationProvider>
    </StrictMode>,
  );
