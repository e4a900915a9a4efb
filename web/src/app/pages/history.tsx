import { HistoryWindow } from "../../history/history-window";

export default function Page() {
  return <HistoryWindow />;
}
