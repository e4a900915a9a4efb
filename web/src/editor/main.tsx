// The focused-editor page; its issue fills it.
import "../ui/styles.css";
import "katex/dist/katex.min.css";

// Marks the page so the shell's tests can tell which module ran.
document.documentElement.dataset.page = "editor";
