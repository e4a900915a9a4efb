// The "history" catalog, assembled from one module per group.
import { defineCatalog, type KeyOf, type TranslatorOf } from "../catalog";
import { aiMessages } from "./ai";
import { aiConsentMessages } from "./aiConsent";
import { autoUpdateMessages } from "./autoUpdate";
import { collectionsMessages } from "./collections";
import { collectionsSetupMessages } from "./collectionsSetup";
import { copyMessages } from "./copy";
import { emptyHistoryMessages } from "./emptyHistory";
import { enterpriseMessages } from "./enterprise";
import { enterpriseSsoMessages } from "./enterpriseSso";
import { filtersMessages } from "./filters";
import { itemMessages } from "./item";
import { kindMessages } from "./kind";
import { kindWordMessages } from "./kindWord";
import { manualMessages } from "./manual";
import { menuMessages } from "./menu";
import { peekMessages } from "./peek";
import { rewindMessages } from "./rewind";
import { screenMessages } from "./screen";
import { screenshotMessages } from "./screenshot";
import { searchMessages } from "./search";
import { shellMessages } from "./shell";
import { toastMessages } from "./toast";
import { signInMessages } from "./signIn";
import { accountMessages } from "./account";
import { resetAppMessages } from "./resetApp";

export const historyCatalog = defineCatalog("history", {
  shell: shellMessages,
  search: searchMessages,
  manual: manualMessages,
  aiConsent: aiConsentMessages,
  ai: aiMessages,
  collections: collectionsMessages,
  copy: copyMessages,
  item: itemMessages,
  kind: kindMessages,
  kindWord: kindWordMessages,
  menu: menuMessages,
  peek: peekMessages,
  rewind: rewindMessages,
  screen: screenMessages,
  screenshot: screenshotMessages,
  emptyHistory: emptyHistoryMessages,
  toast: toastMessages,
  filters: filtersMessages,
  collectionsSetup: collectionsSetupMessages,
  autoUpdate: autoUpdateMessages,
  enterprise: enterpriseMessages,
  enterpriseSso: enterpriseSsoMessages,
  signIn: signInMessages,
  account: accountMessages,
  resetApp: resetAppMessages,
});

export type HistoryKey = KeyOf<typeof historyCatalog>;
export type HistoryTranslate = TranslatorOf<typeof historyCatalog>;
