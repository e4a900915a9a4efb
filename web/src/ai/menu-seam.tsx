// Hands the action menu the session's AI runner, and the peek view to the
// runner's "Open" on a result that has not shown up in the list.
import { useAtomValue } from "jotai";
import { useEffect, useMemo, type ReactNode } from "react";
import { AiActionsContext, type AiActionsSeam, type AiItemAction as MenuAction } from "../history/actions/ai-seam";
import type { PeekStack } from "../history/rewind/peek";
import { setAiResultPeekOpener } from "./layer";
import type { AiItemAction } from "./runner";
import { aiRunnerAtom } from "./state";

const ACTION_OF: Readonly<Record<MenuAction, AiItemAction>> = {
  rephrase: "rephrase",
  translate: "translate",
  ocr: "ocr",
  describeImage: "describe",
};

export function AiActionsProvider(props: { peek: PeekStack; children: ReactNode }) {
  const runner = useAtomValue(aiRunnerAtom);
  const seam = useMemo<AiActionsSeam>(
    () => ({
      deviceItemAi: runner.available,
      consentGranted: runner.consentGranted,
      requestConsent: () => runner.requestConsent(),
      run: (action, item, options) => runner.start(ACTION_OF[action], item.id, options?.lang ? { lang: options.lang } : {}),
    }),
    [runner],
  );
  const { openSource } = props.peek;
  useEffect(() => {
    setAiResultPeekOpener((id) => openSource(id, null));
    return () => setAiResultPeekOpener(null);
  }, [openSource]);
  return <AiActionsContext.Provider value={seam}>{props.children}</AiActionsContext.Provider>;
}
