import { Bug, Lightbulb } from "lucide-react";
import type { FeedbackKind } from "./state";

export function FeedbackIcon(props: { kind: FeedbackKind; size?: number }) {
  const Icon = props.kind === "bugReport" ? Bug : Lightbulb;
  return <Icon size={props.size ?? 16} aria-hidden />;
}
