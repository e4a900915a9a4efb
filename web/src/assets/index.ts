export * from "./local";
export * from "./clipboard-assets";
