// The "history" catalog's group for notices.
export const toastMessages = {
  copied: "Copied to clipboard",
  dragFailed: "Couldn't drag these files",
  dropped: "Saved the dropped content",
  dropFailed: "Couldn't save the dropped content",
  pasted: "Saved to Tandrill",
  pasteFailed: "Couldn't save what you pasted",
  imageLoadFailed: "Couldn't load this image",
  screenshotFailed: "Couldn't take a screenshot",
  screenshotScreenRecording: "Allow Tandrill in System Settings → Privacy & Security → Screen Recording, then restart Tandrill.",
  screenshotPortalDeclined: "Your desktop didn't allow Tandrill to take a screenshot. Allow it in your desktop's privacy settings, then try again.",
  screenshotSystemTooOld: "Screenshots need macOS 14 or later.",
  shortcutRegisterFailed: "Tandrill couldn't register your shortcut. It may be in use by another app. Choose another shortcut in Settings.",
  shortcutUnsupported: "Your saved shortcut is no longer supported. Set it again in Settings.",
} as const;
