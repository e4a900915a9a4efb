// The focused editor's module shared by the main window and editor.html.
export * from "./requests";
export * from "./check";
export * from "./preferences";
