// Runs the fake remote service in the foreground: node main.mjs [port].
import { createFakeService } from "./service.mjs";

const port = Number(process.argv[2] ?? process.env.TANDRILL_FAKE_SERVICE_PORT ?? 3002);
const service = createFakeService();
const bound = await service.listen(port);
process.stdout.write(`fake service on http://localhost:${bound}\n`);
const stop = () => service.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
