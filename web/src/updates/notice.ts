// Notice mode: a program installed from a package asks the service whether a
// newer version exists, and the history window shows the notice when it does.
import type { UpdateCheck } from "../history/update";
import type { SupportApi } from "../support/api";

/**
 * The history window's update check over the service's status. The reply
 * carries neither a message nor a "required" mark, so the notice only ever
 * says that a new version is available.
 */
export function noticeUpdateCheck(support: Pick<SupportApi, "getUpdate">): UpdateCheck {
  return async () => ((await support.getUpdate()) ? { required: false, message: null } : null);
}
