import { useNavigate } from "@tanstack/react-router";
import { SettingsWindow } from "../../settings/window/settings-window";

export default function Page() {
  const navigate = useNavigate();
  return <SettingsWindow navigate={(to) => void navigate({ to })} />;
}
