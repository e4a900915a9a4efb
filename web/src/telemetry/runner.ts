// A backend that exists only while its consent category is granted: loaded on
// the first granted use, stopped for good when consent goes.
import type { ConsentCategory, ConsentStore } from "./consent";

export interface Backend {
  stop(): void;
}

export interface GatedRunner<B extends Backend> {
  /** Runs `fn` on the backend, loading it first when needed; nothing happens unless granted. */
  run(fn: (backend: B) => unknown): void;
  /** Runs `fn` at once on a backend that is already live; dropped otherwise. */
  runImmediate(fn: (backend: B) => unknown): void;
}

export interface GatedRunnerOptions<B extends Backend> {
  consent: ConsentStore;
  category: ConsentCategory;
  load: () => Promise<B>;
}

/** Runs `fn`, swallowing what it throws or rejects with: telemetry never reports its own failures. */
function quietly<B>(fn: (backend: B) => unknown, backend: B): void {
  try {
    const result = fn(backend);
    if (result instanceof Promise) result.catch(() => undefined);
  } catch {
    // ignored on purpose
  }
}

export function createGatedRunner<B extends Backend>(options: GatedRunnerOptions<B>): GatedRunner<B> {
  const { consent, category, load } = options;
  const granted = () => consent.isGranted(category);
  // Each withdrawal starts a new generation; a load from an older one is stale.
  let generation = 0;
  let live: B | null = null;
  let loading = false;
  let waiting: ((backend: B) => unknown)[] = [];
  let wasGranted = granted();

  consent.subscribe(() => {
    const now = granted();
    if (wasGranted && !now) {
      generation += 1;
      const backend = live;
      live = null;
      loading = false;
      waiting = [];
      if (backend) {
        try {
          backend.stop();
        } catch {
          // a backend that fails to stop is dropped all the same
        }
      }
    }
    wasGranted = now;
  });

  const startLoad = () => {
    loading = true;
    const started = generation;
    let pending: Promise<B>;
    try {
      pending = Promise.resolve(load());
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(
      (backend) => {
        if (started !== generation || !granted()) {
          try {
            backend.stop();
          } catch {
            // stale either way
          }
          return;
        }
        live = backend;
        loading = false;
        const calls = waiting;
        waiting = [];
        for (const fn of calls) quietly(fn, backend);
      },
      () => {
        // A failed load is forgotten, with the calls that waited for it; the next call loads again.
        if (started !== generation) return;
        loading = false;
        waiting = [];
      },
    );
  };

  return {
    run(fn) {
      if (!granted()) return;
      if (live) return quietly(fn, live);
      waiting.push(fn);
      if (!loading) startLoad();
    },
    runImmediate(fn) {
      if (live && granted()) quietly(fn, live);
    },
  };
}
