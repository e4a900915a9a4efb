// The feedback buttons: a menu item for the app menu and an icon button for
// the settings window; either sets its dialog's open flag.
import { useSetAtom } from "jotai";
import { supportCatalog } from "../i18n/support";
import { useTranslator } from "../i18n/react";
import { FeedbackIcon } from "./icon";
import { feedbackOpenAtom, type FeedbackKind } from "./state";

export interface FeedbackButtonProps {
  kind: FeedbackKind;
  variant?: "menuItem" | "button";
  /** Runs before the flag is set (the app menu closes itself). */
  onPress?: () => void;
}

export function FeedbackButton(props: FeedbackButtonProps) {
  const t = useTranslator(supportCatalog);
  const setOpen = useSetAtom(feedbackOpenAtom(props.kind));
  const label = props.kind === "bugReport" ? t("BugReportButton.label") : t("FeatureRequestButton.label");
  const press = () => {
    props.onPress?.();
    setOpen(true);
  };
  if (props.variant === "menuItem") {
    return (
      <button type="button" role="menuitem" className="btn btn-ghost btn-sm justify-start" onClick={press} data-feedback={props.kind}>
        <FeedbackIcon kind={props.kind} />
        {label}
      </button>
    );
  }
  return (
    <button
      type="button"
      className="btn btn-ghost btn-sm btn-square"
      aria-label={label}
      title={label}
      onClick={press}
      data-feedback={props.kind}
    >
      <FeedbackIcon kind={props.kind} />
    </button>
  );
}
