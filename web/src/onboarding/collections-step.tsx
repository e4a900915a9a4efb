// The collections step: make a first collection or two, from a preset or a
// name of one's own, with an icon the AI may suggest.
import { useAtomValue } from "jotai";
import { useMemo, useRef, useState, type FormEvent } from "react";
import { useAiConsent } from "../ai/consent";
import { useTandrillApp } from "../app/providers";
import { useSignInSettled } from "../app/session";
import { IconAndColor, NameField } from "../history/collections/panels";
import { ICONS, TAB_COLORS } from "../history/collections/icons";
import { useCollections } from "../history/collections/use-collections";
import { userIdAtom } from "../history/state";
import { desktopCatalog } from "../i18n/desktop";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { iconOf, shownColor, type Collection } from "../model";
import { chooseAppearance, useAppearanceSuggestion, type Appearance } from "./appearance";
import { StepFrame } from "./layout";
import { useSyncView } from "../account/react";

const PRESETS = [
  { key: "collectionsSetup.work", icon: "briefcase", color: "blue" },
  { key: "collectionsSetup.ideas", icon: "star", color: "amber" },
  { key: "collectionsSetup.references", icon: "book-open", color: "teal" },
] as const;

const normalized = (name: string) => name.trim();

export function CollectionsStep(props: { leave(): void }) {
  const t = useTranslator(desktopCatalog);
  const h = useTranslator(historyCatalog);
  const services = useTandrillApp();
  const { signedIn, userId: sessionUserId } = useSyncView();
  const settled = useSignInSettled();
  const userId = sessionUserId;
  const client = useMemo(() => services.aiFor?.(signedIn) ?? null, [services, signedIn]);
  const consent = useAiConsent(client, userId, settled);
  const collections = useCollections();
  const nameRef = useRef<HTMLInputElement>(null);
  const [name, setName] = useState("");
  const [manual, setManual] = useState<Appearance | null>(null);
  const [saving, setSaving] = useState<Appearance | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [composing, setComposing] = useState(false);
  const [created, setCreated] = useState<Collection[]>([]);
  const [announcement, setAnnouncement] = useState("");
  const [error, setError] = useState<string | null>(null);

  const presets = PRESETS.map((p) => ({ ...p, name: h(p.key) }));
  const taken = new Set([...collections.collections, ...created].map((c) => normalized(c.name)));
  const current = normalized(name);
  const preset = presets.find((p) => p.name === current) ?? null;
  const scope = settled && consent.granted && client ? (userId ?? "installation") : null;
  const suggestion = useAppearanceSuggestion({
    client,
    scope,
    name: current,
    allowed: collections.supported && manual === null && preset === null && !busy && !composing,
    onForbidden: () => void consent.refresh(),
  });
  const appearance = chooseAppearance({ saving, manual, preset, suggestion, scope, name: current });

  const finish = () => {
    busyRef.current = false;
    setBusy(false);
    setSaving(null);
    nameRef.current?.focus();
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busyRef.current || current === "") return;
    busyRef.current = true;
    setBusy(true);
    setSaving(appearance);
    setError(null);
    collections
      .create(current, appearance.color, appearance.icon)
      .then((collection) => {
        setCreated((list) => [...list, collection]);
        setAnnouncement(h("collectionsSetup.created", { name: collection.name }));
        setName("");
        setManual(null);
      })
      .catch((e: unknown) => {
        console.error("Could not create the collection:", e);
        setError(h("collectionsSetup.error"));
      })
      .finally(finish);
  };

  const remove = (collection: Collection) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    collections
      .remove(collection.id)
      .then(() => {
        setCreated((list) => list.filter((c) => c.id !== collection.id));
        setAnnouncement(h("collectionsSetup.removed", { name: collection.name }));
      })
      .catch((e: unknown) => {
        console.error("Could not remove the collection:", e);
        setError(h("collections.removeError"));
      })
      .finally(finish);
  };

  const last = created.at(-1);
  const LastIcon = last ? ICONS[iconOf(last)] : null;
  const canFinish = created.length > 0 || !collections.supported;

  return (
    <StepFrame
      title={last ? t("onboarding.collections.readyTitle", { name: last.name }) : t("onboarding.collections.title")}
      body={t("onboarding.collections.body")}
      badge={
        last && LastIcon ? (
          <span className="flex h-14 w-14 items-center justify-center rounded-box bg-base-200" data-collection-tile={iconOf(last)}>
            <LastIcon size={28} aria-hidden style={{ color: TAB_COLORS[shownColor(last)] }} />
          </span>
        ) : undefined
      }
      footer={
        <button type="button" className={`btn ${canFinish ? "btn-primary" : "btn-ghost"}`} disabled={busy} onClick={props.leave}>
          {canFinish ? h("collectionsSetup.continue") : h("collectionsSetup.skip")}
        </button>
      }
    >
      {collections.supported && (
        <form className="flex flex-col gap-2" aria-label={h("collectionsSetup.title")} onSubmit={submit}>
          <div className="flex flex-wrap gap-1" data-presets="">
            {presets
              .filter((p) => !taken.has(p.name))
              .map((p) => {
                const Icon = ICONS[p.icon];
                return (
                  <button
                    key={p.key}
                    type="button"
                    className="btn btn-sm"
                    onClick={() => {
                      setName(p.name);
                      setManual(null);
                      nameRef.current?.focus();
                    }}
                  >
                    <Icon size={14} aria-hidden style={{ color: TAB_COLORS[p.color] }} />
                    {p.name}
                  </button>
                );
              })}
          </div>
          <div className="flex items-end gap-2">
            <div className="flex-1">
              <NameField
                fields={{ name }}
                set={(f) => setName(f.name)}
                nameRef={nameRef}
                t={h}
                inputProps={{
                  onCompositionStart: () => setComposing(true),
                  onCompositionEnd: () => setComposing(false),
                }}
              />
            </div>
            <button type="submit" className="btn btn-sm btn-primary" disabled={busy || current === ""}>
              {h(busy && saving ? "collections.creating" : "collections.create")}
            </button>
          </div>
          <IconAndColor fields={appearance} set={(change) => setManual({ ...appearance, ...change })} nameRef={nameRef} />
          {error && (
            <p role="alert" className="text-error text-xs">
              {error}
            </p>
          )}
          {created.length > 0 && (
            <div>
              <h2 className="text-xs font-semibold opacity-70">{h("collectionsSetup.savedHeading")}</h2>
              <ul className="flex flex-col gap-1" data-created-collections="">
                {created.map((c) => {
                  const Icon = ICONS[iconOf(c)];
                  return (
                    <li key={c.id} className="flex items-center gap-2 text-sm">
                      <Icon size={14} aria-hidden style={{ color: TAB_COLORS[shownColor(c)] }} />
                      <span className="flex-1 truncate">{c.name}</span>
                      <button
                        type="button"
                        className="btn btn-ghost btn-xs"
                        aria-label={h("collections.remove", { name: c.name })}
                        disabled={busy}
                        onClick={() => remove(c)}
                      >
                        ×
                      </button>
                    </li>
                  );
                })}
              </ul>
            </div>
          )}
        </form>
      )}
      <p role="status" aria-live="polite" className="sr-only" data-announcement="">
        {announcement}
      </p>
    </StepFrame>
  );
}
