// The selection bar's Chat: opens the chat over the checked copies; while AI
// consent is missing it is disabled with the note beside it.
import { useAtomValue, useSetAtom } from "jotai";
import { MessageCircle } from "lucide-react";
import { aiRunnerAtom, chatDialogOpenAtom } from "../../ai/state";
import { historyCatalog } from "../../i18n/history";
import { uikitCatalog } from "../../i18n/uikit";
import { useTranslator } from "../../i18n/react";

export function ChatButton() {
  const runner = useAtomValue(aiRunnerAtom);
  const setOpen = useSetAtom(chatDialogOpenAtom);
  const u = useTranslator(uikitCatalog);
  const t = useTranslator(historyCatalog);
  if (!runner.available) return null;
  return (
    <span className="flex items-center gap-2">
      <button type="button" className="btn btn-sm" disabled={!runner.consentGranted} onClick={() => setOpen(true)}>
        <MessageCircle size={16} aria-hidden />
        {u("multiselect.chat")}
      </button>
      {!runner.consentGranted && <span className="text-xs opacity-70">{t("ai.consentRequired")}</span>}
    </span>
  );
}
