// The frame every setup screen shares: the mascot, the heading and its text,
// the screen's own content and the footer's buttons.
import type { ReactNode } from "react";
import { SetupMascot, type SetupMascotScene } from "./mascot";

export function StepFrame(props: {
  scene?: SetupMascotScene;
  /** Shown in the heading's place of the mascot, for example a collection's tile. */
  badge?: ReactNode;
  title: string;
  body: string;
  children?: ReactNode;
  footer: ReactNode;
  ready?: boolean;
}) {
  return (
    <section className="flex min-h-0 flex-1 flex-col gap-3 px-5 pb-4" aria-labelledby="setup-step-title">
      <div className="flex flex-col items-center gap-2 pt-2 text-center">
        {props.badge ?? (props.scene ? <SetupMascot scene={props.scene} /> : null)}
        <h1 id="setup-step-title" className="text-lg font-semibold" data-ready={props.ready ? "" : undefined}>
          {props.title}
        </h1>
        <p className="text-sm opacity-80">{props.body}</p>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto">{props.children}</div>
      <footer className="flex items-center justify-end gap-2">{props.footer}</footer>
    </section>
  );
}

/** A link to `url`, opened through the host rather than in the window itself. */
export function PrivacyLink(props: { label: string; url: string; open(url: string): Promise<void> }) {
  return (
    <a
      href={props.url}
      className="link link-primary"
      onClick={(event) => {
        event.preventDefault();
        void props.open(props.url).catch((error: unknown) => console.error("Could not open the privacy policy:", error));
      }}
    >
      {props.label}
    </a>
  );
}

/** A shortcut as key caps; `lit` when it worked, `pressed` while it is being tried. */
export function KeyCaps(props: { tokens: string[]; label: (token: string) => string; lit?: boolean; pressed?: boolean; pulse?: number }) {
  return (
    <span className="inline-flex flex-wrap items-center justify-center gap-1" data-key-caps="" data-pulse={props.pulse}>
      {props.tokens.map((token) => (
        <kbd
          key={`${token}-${props.pulse ?? 0}`}
          className={`kbd ${props.lit ? "kbd-lit bg-success text-success-content" : ""} ${props.pressed ? "translate-y-px opacity-80" : ""}`}
        >
          {props.label(token)}
        </kbd>
      ))}
    </span>
  );
}
