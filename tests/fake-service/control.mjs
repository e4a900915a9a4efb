// The tests' side of the fake service's control API.
export const FAKE_SERVICE = process.env.TANDRILL_FAKE_SERVICE ?? "http://localhost:3002";

async function call(method, path, body) {
  const res = await fetch(`${FAKE_SERVICE}/__control/${path}`, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`fake service ${method} ${path}: ${res.status} ${await res.text()}`);
  return res.json();
}

/** Forgets every token, consent, script and logged request. */
export const resetFakeService = () => call("POST", "reset", {});
/**
 * Queues answers {status, body, delay, hold, headers, chunks, chunkDelay} for the next requests of
 * `route` ("device-ai/actions/rephrase", "bug-report", "t/usage", "t/country", "envelope").
 * `hold: true` never answers: the reply is held until the caller gives up or the service is reset.
 */
export const scriptFakeService = (route, answers, method) => call("POST", "script", { route, answers, method });
/** Every request received since the last reset: [{method, route, url, headers, authorization, origin, cookie, raw, body}]. */
export const fakeServiceLog = () => call("GET", "log");
/** Makes `token` a session token of `userId`. */
export const addFakeSession = (token, userId) => call("POST", "sessions", { token, userId });
/** Sets consent on the service's side for a device token or a user. */
export const setFakeConsent = (who, status, version) => call("POST", "consent", { ...who, status, version });
