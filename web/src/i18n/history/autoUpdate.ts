// The "history" catalog's group for the update banner of the main window.
export const autoUpdateMessages = {
  title: "Tandrill {version}",
  readyTitle: "Tandrill {version} is ready",
  downloading: "Downloading Tandrill {version}… {percent}%",
  downloadingUnknown: "Downloading Tandrill {version}…",
  readyMessage: "Restart to finish installing. Tandrill keeps working until you do.",
  installing: "Installing Tandrill {version}…",
  restart: "Restart and update",
  later: "Later",
  progress: "Update download progress",
  downloadFailed: "Couldn't download the update. Tandrill will try again later.",
  installFailed: "Couldn't finish the update. Quit and reopen Tandrill, then try again.",
} as const;
