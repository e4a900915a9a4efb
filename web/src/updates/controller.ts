// The automatic-update controller: schedules checks, downloads a found update
// in the background, holds it until the user restarts, and reports each step.
import type { AutoUpdatePort, Update } from "./port";

export const FIRST_CHECK_MS = 10_000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const DISMISS_MS = 3_600_000;
export const PROGRESS_REDRAW_MS = 1_000;

export type UpdateState =
  | { kind: "idle" }
  | { kind: "downloading"; version: string; downloaded: number; total: number | null }
  | { kind: "ready"; version: string; notes: string | null }
  | { kind: "installing"; version: string };

export interface UpdateView {
  state: UpdateState;
  /** "Later" was pressed and its hour has not passed. */
  dismissed: boolean;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

/** Fires when the page is online again or becomes visible. */
export type WakeSignal = (wake: () => void) => () => void;

export interface UpdateControllerDeps {
  port: AutoUpdatePort | null;
  analytics: { track(name: string, properties?: Record<string, unknown>): void };
  toasts: { error(message: string): void };
  logger: { error(message: string, error: unknown): void };
  messages: { downloadFailed: string; installFailed: string };
  timers?: Timers;
  wake?: WakeSignal;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

const IDLE: UpdateState = { kind: "idle" };

/** The analytics reason of a failed check: the error's name, never its text. */
function reasonOf(error: unknown): string {
  return error instanceof Error && error.name !== "" ? error.name : "unknown";
}

export function bannerVisible(view: UpdateView): boolean {
  if (view.state.kind === "idle") return false;
  return !(view.state.kind === "ready" && view.dismissed);
}

export class UpdateController {
  private view: UpdateView = { state: IDLE, dismissed: false };
  private readonly listeners = new Set<(view: UpdateView) => void>();
  private readonly timers: Timers;
  private readonly unwake: () => void;
  private enabled = false;
  private key: string | null = null;
  private held: Update | null = null;
  private generation = 0;
  private running = false;
  private lastCheck = 0;
  private failedVersion: string | null = null;
  private checkTimer: unknown = null;
  private dismissTimer: unknown = null;
  private disposed = false;

  constructor(private readonly deps: UpdateControllerDeps) {
    this.timers = deps.timers ?? realTimers;
    this.unwake = deps.wake?.(() => this.wake()) ?? (() => undefined);
  }

  get current(): UpdateView {
    return this.view;
  }

  subscribe(listener: (view: UpdateView) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  /**
   * Applies the enabling conditions. A change of `key` (the conditions that
   * can change while the window is open) shows idle at once.
   */
  setEnabling(enabled: boolean, key: string): void {
    if (this.disposed) return;
    const on = enabled && this.deps.port != null;
    if (this.key !== null && key !== this.key) this.show({ state: IDLE });
    this.key = key;
    if (on === this.enabled) return;
    this.enabled = on;
    if (on) {
      this.schedule(FIRST_CHECK_MS);
    } else {
      this.generation += 1;
      this.cancelCheckTimer();
      this.dropHeld();
    }
  }

  /** "Later": hides the ready banner for an hour and keeps the update. */
  later(): void {
    const state = this.view.state;
    if (state.kind !== "ready") return;
    this.deps.analytics.track("desktop_update_dismissed", { to_version: state.version });
    this.cancelDismissTimer();
    this.dismissTimer = this.timers.setTimeout(() => {
      this.dismissTimer = null;
      this.show({ dismissed: false });
    }, DISMISS_MS);
    this.show({ dismissed: true });
  }

  /** "Restart and update": installs the held update, which ends in a restart. */
  async restart(): Promise<void> {
    const update = this.held;
    if (!update || !this.enabled || this.view.state.kind !== "ready") return;
    const notes = this.view.state.notes;
    this.deps.analytics.track("desktop_update_install_requested", { to_version: update.version });
    this.show({ state: { kind: "installing", version: update.version } });
    try {
      await update.install();
    } catch (error) {
      this.deps.logger.error("The update could not be installed:", error);
      this.deps.analytics.track("desktop_update_failed", { stage: "install", to_version: update.version });
      if (this.held === update) this.show({ state: { kind: "ready", version: update.version, notes } });
      this.deps.toasts.error(this.deps.messages.installFailed);
    }
  }

  /** The window goes away: the held update is released and no timer stays. */
  dispose(): void {
    if (this.disposed) return;
    this.setEnabling(false, this.key ?? "");
    this.disposed = true;
    this.cancelDismissTimer();
    this.unwake();
    this.listeners.clear();
  }

  /** One check, and the download of what it finds. */
  async check(): Promise<void> {
    if (!this.deps.port || !this.enabled || this.running) return;
    if (this.held) {
      this.schedule(CHECK_INTERVAL_MS);
      return;
    }
    const generation = this.generation;
    this.running = true;
    try {
      await this.checkAndDownload(this.deps.port, generation);
    } finally {
      this.running = false;
      if (this.enabled) this.schedule(CHECK_INTERVAL_MS);
    }
  }

  private stale(generation: number): boolean {
    return !this.enabled || generation !== this.generation;
  }

  private async checkAndDownload(port: AutoUpdatePort, generation: number): Promise<void> {
    const { analytics, logger, toasts, messages } = this.deps;
    let update: Update | null = null;
    let failed = false;
    try {
      update = await port.check();
    } catch (error) {
      failed = true;
      logger.error("The update check failed:", error);
      analytics.track("desktop_update_checked", { result: "failed", reason: reasonOf(error) });
    }
    this.lastCheck = this.timers.now();
    if (!update) {
      if (!failed) analytics.track("desktop_update_checked", { result: "current" });
      return;
    }
    const version = update.version;
    analytics.track("desktop_update_available", { to_version: version });
    if (this.stale(generation)) {
      await this.release(update);
      return;
    }
    this.cancelDismissTimer();
    this.show({ state: { kind: "downloading", version, downloaded: 0, total: null }, dismissed: false });
    let lastDraw: number | null = null;
    try {
      await update.download((progress) => {
        if (this.stale(generation)) return;
        const now = this.timers.now();
        if (lastDraw !== null && now - lastDraw < PROGRESS_REDRAW_MS) return;
        lastDraw = now;
        this.show({ state: { kind: "downloading", version, downloaded: progress.downloaded, total: progress.total } });
      });
    } catch (error) {
      logger.error("The update download failed:", error);
      await this.release(update);
      analytics.track("desktop_update_failed", { stage: "download", to_version: version });
      if (generation === this.generation) {
        this.show({ state: IDLE });
        if (this.failedVersion !== version) {
          this.failedVersion = version;
          toasts.error(messages.downloadFailed);
        }
      }
      return;
    }
    if (this.stale(generation)) {
      await this.release(update);
      if (generation === this.generation) this.show({ state: IDLE });
      return;
    }
    this.held = update;
    analytics.track("desktop_update_downloaded", { to_version: version });
    this.show({ state: { kind: "ready", version, notes: update.notes } });
  }

  private wake(): void {
    if (!this.enabled || this.running || this.held) return;
    if (this.timers.now() - this.lastCheck < CHECK_INTERVAL_MS) return;
    void this.check();
  }

  private schedule(ms: number): void {
    this.cancelCheckTimer();
    this.checkTimer = this.timers.setTimeout(() => {
      this.checkTimer = null;
      void this.check();
    }, ms);
  }

  private cancelCheckTimer(): void {
    if (this.checkTimer !== null) this.timers.clearTimeout(this.checkTimer);
    this.checkTimer = null;
  }

  private cancelDismissTimer(): void {
    if (this.dismissTimer !== null) this.timers.clearTimeout(this.dismissTimer);
    this.dismissTimer = null;
  }

  private dropHeld(): void {
    const update = this.held;
    this.held = null;
    if (update) void this.release(update);
  }

  private async release(update: Update): Promise<void> {
    try {
      await update.close();
    } catch (error) {
      this.deps.logger.error("Could not release the downloaded update:", error);
    }
  }

  private show(change: Partial<UpdateView>): void {
    this.view = { ...this.view, ...change };
    for (const listener of this.listeners) listener(this.view);
  }
}
