// The "history" catalog's group for the settings window's Account section.
export const accountMessages = {
  title: "Your Account",
  signIn: "Sign in",
  deleteAccount: "Delete Account",
  signOut: "Sign Out",
};
