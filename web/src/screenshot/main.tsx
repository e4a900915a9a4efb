// The screenshot-overlay page; its issue fills it.
import "../ui/styles.css";
import "@fontsource/geist-sans/latin-400.css";

// Marks the page so the shell's tests can tell which module ran.
document.documentElement.dataset.page = "screenshot";
