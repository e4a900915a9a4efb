// First-run setup, route "/welcome".
import { SetupFlow } from "../../onboarding/setup";
import { useTandrillApp } from "../providers";

export default function Page() {
  const services = useTandrillApp();
  return (
    <main id="main-content" tabIndex={-1} data-route="welcome" className="h-full">
      <SetupFlow host={services.host} signedIn={services.isSignedIn()} />
    </main>
  );
}
