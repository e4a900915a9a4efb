// The "history" catalog's group for the reset dialog.
export const resetAppMessages = {
  confirm: "This signs you out and erases Tandrill’s data and settings on this device. Items in your account stay there. This can’t be undone.",
  cancel: "Cancel",
  reset: "Reset",
};
