// The "history" catalog's group for the sign-in screen.
export const signInMessages = {
  title: "Sign in to Tandrill",
  continueLocal: "Continue without an account",
  captureNotice:
    "After you continue, Tandrill saves the text, images and files you copy on this device. Content that password managers mark as private is skipped, but other sensitive text you copy is saved. You can stop saving copies or delete your history in Settings.",
  browserTitle: "Sign in with your browser",
  browserBody: "Return here after signing in.",
  browserAction: "Sign in with browser",
  browserWaiting: "Waiting for sign-in…",
  browserFailed: "Your browser couldn’t be opened. Try again.",
};
