// The session token lives in the system secret store; the page reads it from
// memory only. Local storage never keeps it.
import { invoke } from "../host";
import { messageOf } from "../desktop/errors";
import { notices as defaultNotices, type Notices } from "../ui/notices";
import { uikitCatalog } from "../i18n/uikit";

export const SESSION_TOKEN_KEY = "session_token";
export const ANSWER_LIMIT_MS = 4000;

export type TokenStorageMode = "secret-store" | "pending" | "memory";

export interface SessionTokenStorage {
  readonly mode: TokenStorageMode;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  /** Resolves when every queued secret-store write has finished. */
  settled(): Promise<void>;
}

export interface TokenStore {
  get(): string | null;
  set(token: string): void;
  clear(): void;
}

export function createTokenStore(storage: Pick<Storage, "getItem" | "setItem" | "removeItem">): TokenStore {
  return {
    get: () => storage.getItem(SESSION_TOKEN_KEY),
    set: (token) => storage.setItem(SESSION_TOKEN_KEY, token),
    clear: () => storage.removeItem(SESSION_TOKEN_KEY),
  };
}

export interface OpenOptions {
  local?: Storage;
  notices?: Notices;
  invoke?: typeof invoke;
  answerLimitMs?: number;
}

const unusable = (message: string) => message.startsWith("NoStorageAccess") || message.startsWith("PlatformFailure");

export async function openSessionTokenStorage(options: OpenOptions = {}): Promise<SessionTokenStorage> {
  const local = options.local ?? globalThis.localStorage;
  const notify = options.notices ?? defaultNotices;
  const call = options.invoke ?? invoke;
  const t = uikitCatalog.translator();
  let mode: TokenStorageMode = "secret-store";
  let token: string | null = null;
  let changed = false;
  let told = false;
  let queue: Promise<void> = Promise.resolve();

  const plainCopy = (): string | null => {
    try {
      return local.getItem(SESSION_TOKEN_KEY);
    } catch {
      return null;
    }
  };
  const dropPlainCopy = () => {
    try {
      local.removeItem(SESSION_TOKEN_KEY);
    } catch {
      // nothing more can be done about a storage that refuses
    }
  };
  const tellOnce = (reason: string) => {
    console.warn("The sign-in will not be remembered:", reason);
    if (told) return;
    told = true;
    notify.warning(t("credentialStore.notRemembered"));
  };
  const toMemoryOnly = (reason: string) => {
    mode = "memory";
    const copy = plainCopy();
    if (copy !== null) {
      token ??= copy;
      dropPlainCopy();
    }
    tellOnce(reason);
  };
  const readFailed = (message: string) => {
    console.error(`Credential store read failed: ${message}`);
    notify.error(t("credentialStore.readFailed", { message }));
    const copy = plainCopy();
    token = copy;
    if (copy !== null) dropPlainCopy();
  };

  const enqueue = (op: "save" | "remove", value?: string) => {
    queue = queue.then(async () => {
      if (mode === "memory") return;
      try {
        if (op === "save") await call("set_session_token", { token: value });
        else await call("delete_session_token");
      } catch (error) {
        const message = messageOf(error);
        if (unusable(message)) {
          toMemoryOnly(message);
          return;
        }
        console.error(`Credential store ${op} failed: ${message}`);
        notify.error(t(op === "save" ? "credentialStore.saveFailed" : "credentialStore.removeFailed", { message }));
      }
    });
  };

  /** Step one: the secret store's token, else a plain copy moved into it. */
  const readStore = async (): Promise<string | null> => {
    const answer = await call<string | null>("get_session_token");
    if (answer) return answer;
    const copy = plainCopy();
    if (copy === null) return null;
    await call("set_session_token", { token: copy });
    dropPlainCopy();
    return copy;
  };

  const storage: SessionTokenStorage = {
    get mode() {
      return mode;
    },
    getItem(key) {
      if (key === SESSION_TOKEN_KEY) return token;
      return local.getItem(key);
    },
    setItem(key, value) {
      if (key !== SESSION_TOKEN_KEY) return local.setItem(key, value);
      token = value;
      if (mode === "pending") changed = true;
      else enqueue("save", value);
    },
    removeItem(key) {
      if (key !== SESSION_TOKEN_KEY) return local.removeItem(key);
      token = null;
      dropPlainCopy();
      if (mode === "pending") changed = true;
      else enqueue("remove");
    },
    settled: () => queue,
  };

  const settleLate = async (first: Promise<string | null>) => {
    let answer: string | null;
    try {
      answer = await first;
    } catch (error) {
      const message = messageOf(error);
      if (unusable(message)) return toMemoryOnly(message);
      try {
        answer = await readStore();
      } catch (again) {
        const m = messageOf(again);
        mode = "secret-store";
        if (unusable(m)) return toMemoryOnly(m);
        return readFailed(m);
      }
    }
    mode = "secret-store";
    if (changed) {
      if (token === null) enqueue("remove");
      else enqueue("save", token);
    } else {
      token = answer;
    }
  };

  const first = readStore();
  const limit = options.answerLimitMs ?? ANSWER_LIMIT_MS;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = Symbol("late");
  const outcome = await Promise.race([
    first.then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    ),
    new Promise<typeof late>((resolve) => (timer = setTimeout(() => resolve(late), limit))),
  ]);
  clearTimeout(timer);
  if (outcome === late) {
    mode = "pending";
    tellOnce(`no answer from the credential store within ${limit} ms`);
    void settleLate(first);
    return storage;
  }
  if ("error" in outcome) {
    const message = messageOf(outcome.error);
    if (unusable(message)) toMemoryOnly(message);
    else readFailed(message);
  } else {
    token = outcome.value;
  }
  return storage;
}
