// Runs the fake remote service in the foreground:
//   node main.mjs [port] [--storage-tls CERT.pem KEY.pem [TLS_PORT]]
// With --storage-tls, object storage also answers over HTTPS on the loopback
// (TLS_PORT, default TANDRILL_FAKE_STORAGE_TLS_PORT or 3443) with that leaf.
import { readFileSync } from "node:fs";
import { createFakeService } from "./service.mjs";

const args = process.argv.slice(2);
const tlsAt = args.indexOf("--storage-tls");
const tls = tlsAt >= 0 ? args.splice(tlsAt, 4) : [];
const port = Number(args[0] ?? process.env.TANDRILL_FAKE_SERVICE_PORT ?? 3002);
const service = createFakeService();
const bound = await service.listen(port);
process.stdout.write(`fake service on http://localhost:${bound}\n`);
if (tls.length >= 3) {
  const tlsPort = Number(tls[3] ?? process.env.TANDRILL_FAKE_STORAGE_TLS_PORT ?? 3443);
  const at = await service.listenStorageTls({ cert: readFileSync(tls[1]), key: readFileSync(tls[2]), port: tlsPort });
  process.stdout.write(`fake object storage on https://127.0.0.1:${at}\n`);
}
const stop = () => service.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
