// URLs in the user's default handler; the native side admits only the
// patterns the window was granted.
import { invoke } from "./invoke";

export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });
