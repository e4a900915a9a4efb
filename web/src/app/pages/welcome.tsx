// First-run setup, route "/welcome".
import { SetupFlow } from "../../onboarding/setup";
import { useTandrillApp } from "../providers";
import { useSyncView } from "../../account/react";

export default function Page() {
  const services = useTandrillApp();
  const { signedIn } = useSyncView();
  return (
    <main id="main-content" tabIndex={-1} data-route="welcome" className="h-full">
      <SetupFlow host={services.host} signedIn={signedIn} />
    </main>
  );
}
