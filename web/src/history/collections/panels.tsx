// The create and settings panels of a collection, with the icon chooser,
// the colour swatches and the sharing fields.
import { useAtomValue } from "jotai";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useTandrillApp } from "../../app/providers";
import { historyCatalog, type HistoryKey, type HistoryTranslate } from "../../i18n/history";
import { useTranslator } from "../../i18n/react";
import {
  COLLECTION_COLORS,
  COLLECTION_ICONS,
  canManage,
  iconOf,
  isCollectionColor,
  newId,
  normalizeEmail,
  type Collection,
  type CollectionColor,
  type CollectionIcon,
  type CollectionMember,
  type CollectionRole,
  type MemberRole,
} from "../../model";
import { useItemStore } from "../../store";
import { accountIdentityAtom, canInviteEveryone, eligibleEmails, enterpriseSummaryAtom, invitableGroups, type EnterpriseSummary } from "./account";
import { ICONS, TAB_COLORS } from "./icons";
import { checkNewAddress, draftSharing, panelCheck, type AddressError, type PanelCheck, type SharingDraft } from "./rules";
import type { Collections } from "./use-collections";
import { useSyncView } from "../../account/react";

type T = HistoryTranslate;

const ICON_KEYS: Readonly<Record<CollectionIcon, HistoryKey>> = {
  folder: "collections.icons.folder",
  briefcase: "collections.icons.briefcase",
  code: "collections.icons.code",
  "book-open": "collections.icons.book-open",
  star: "collections.icons.star",
  heart: "collections.icons.heart",
};
const COLOR_KEYS: Readonly<Record<CollectionColor, HistoryKey>> = {
  blue: "collections.colors.blue",
  amber: "collections.colors.amber",
  violet: "collections.colors.violet",
  green: "collections.colors.green",
  red: "collections.colors.red",
  pink: "collections.colors.pink",
  slate: "collections.colors.slate",
  orange: "collections.colors.orange",
  teal: "collections.colors.teal",
  lime: "collections.colors.lime",
};
const ROLE_KEYS: Readonly<Record<CollectionRole, HistoryKey>> = {
  owner: "collections.roles.owner",
  editor: "collections.roles.editor",
  viewer: "collections.roles.viewer",
};
const CHECK_KEYS: Readonly<Record<Exclude<PanelCheck, "signInToShare">, HistoryKey>> = {
  fixMembers: "collections.fixMembers",
  audienceRequired: "collections.audienceRequired",
};

interface Fields {
  name: string;
  icon: CollectionIcon;
  color: CollectionColor;
  visibility: "private" | "shared";
  draft: SharingDraft;
}

type Appearance = Pick<Fields, "icon" | "color">;

/** The appearance picker: the icon chooser and the colour swatches. */
export function IconAndColor(props: { fields: Appearance; set(f: Partial<Appearance>): void; nameRef: React.RefObject<HTMLInputElement | null> }) {
  const t = useTranslator(historyCatalog);
  const reduced = useReducedMotion();
  const [open, setOpen] = useState(false);
  const Icon = ICONS[props.fields.icon];
  const pick = (change: Partial<Appearance>) => {
    props.set(change);
    if (change.icon !== undefined) {
      setOpen(false);
      props.nameRef.current?.focus();
    }
  };
  return (
    <div>
      <button
        type="button"
        className="btn btn-ghost btn-sm btn-square"
        aria-expanded={open}
        aria-label={t("collections.iconButton", { name: t(ICON_KEYS[props.fields.icon]) })}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon size={16} aria-hidden style={{ color: TAB_COLORS[props.fields.color] }} />
      </button>
      <AnimatePresence initial={false}>
        {open && (
          <motion.div
            key="choices"
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: "auto", opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
            transition={{ duration: reduced ? 0 : 0.15 }}
            className="overflow-hidden"
          >
            <div role="group" aria-label={t("collections.iconChoices")} className="flex flex-wrap gap-1 py-1">
              {COLLECTION_ICONS.map((icon) => {
                const I = ICONS[icon];
                return (
                  <button
                    key={icon}
                    type="button"
                    className={`btn btn-xs btn-square ${icon === props.fields.icon ? "btn-active" : "btn-ghost"}`}
                    aria-pressed={icon === props.fields.icon}
                    aria-label={t(ICON_KEYS[icon])}
                    onClick={() => pick({ icon })}
                  >
                    <I size={14} aria-hidden />
                  </button>
                );
              })}
            </div>
          </motion.div>
        )}
      </AnimatePresence>
      <div role="radiogroup" aria-label={t("collections.color")} className="flex flex-wrap gap-1 py-1">
        {COLLECTION_COLORS.map((color) => (
          <button
            key={color}
            type="button"
            role="radio"
            aria-checked={color === props.fields.color}
            aria-label={t(COLOR_KEYS[color])}
            className={`h-5 w-5 rounded-full border-2 ${color === props.fields.color ? "border-base-content" : "border-transparent"}`}
            style={{ background: TAB_COLORS[color] }}
            onClick={() => pick({ color })}
          />
        ))}
      </div>
    </div>
  );
}

const ADDRESS_MESSAGES: Record<AddressError, HistoryKey> = {
  invalidEmail: "collections.invalidEmail",
  ownEmail: "collections.ownEmail",
  duplicateEmail: "collections.duplicateEmail",
  notEligibleMember: "collections.notEligibleMember",
};

function MemberList(props: { members: readonly CollectionMember[]; onChange(members: CollectionMember[]): void; t: T }) {
  const { t } = props;
  if (props.members.length === 0) return <p className="text-xs opacity-70">{t("collections.noMembers")}</p>;
  return (
    <ul className="flex flex-col gap-1" aria-label={t("collections.members")}>
      {props.members.map((m) => (
        <li key={m.email} className="flex items-center gap-1 text-xs">
          <span className="flex-1 truncate">{m.email}</span>
          <select
            className="select select-xs"
            aria-label={t("collections.roleFor", { email: m.email })}
            value={m.role}
            onChange={(e) => props.onChange(props.members.map((x) => (x.email === m.email ? { ...x, role: e.target.value as MemberRole } : x)))}
          >
            <option value="editor">{t("collections.roles.editor")}</option>
            <option value="viewer">{t("collections.roles.viewer")}</option>
          </select>
          <button
            type="button"
            className="btn btn-ghost btn-xs"
            aria-label={t("collections.removeRecipientEmail", { email: m.email })}
            onClick={() => props.onChange(props.members.filter((x) => x.email !== m.email))}
          >
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

function AddPerson(props: { draft: SharingDraft; ownEmail: string | null; eligible: ReadonlySet<string> | null; onAdd(email: string): void; t: T }) {
  const { t } = props;
  const [text, setText] = useState("");
  const [error, setError] = useState<AddressError | null>(null);
  const add = () => {
    const checked = checkNewAddress(text, props.draft.members, props.ownEmail, props.eligible);
    if ("error" in checked) {
      setError(checked.error);
      return;
    }
    setError(null);
    setText("");
    props.onAdd(checked.email);
  };
  return (
    <div className="flex flex-col gap-1">
      <div className="flex gap-1">
        <input
          type="email"
          className="input input-xs flex-1"
          aria-label={t("collections.invitePeople")}
          placeholder={t("collections.emailPlaceholder")}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="btn btn-xs" onClick={add}>
          {t("collections.addPerson")}
        </button>
      </div>
      {error && (
        <p className="text-error text-xs" data-address-error="">
          {t(ADDRESS_MESSAGES[error])}
        </p>
      )}
    </div>
  );
}

function SharingFields(props: {
  fields: Fields;
  set(f: Partial<Fields>): void;
  signedIn: boolean;
  ownEmail: string | null;
  summary: EnterpriseSummary | null;
  t: T;
}) {
  const { fields, set, t, summary } = props;
  const setDraft = (d: Partial<SharingDraft>) => set({ draft: { ...fields.draft, ...d } });
  const addMember = (email: string) => setDraft({ members: [...fields.draft.members, { email, role: "viewer" }] });
  return (
    <fieldset className="flex flex-col gap-1">
      <legend className="text-xs font-semibold">{t("collections.visibility")}</legend>
      <label className="flex items-center gap-1 text-xs">
        <input type="radio" className="radio radio-xs" name="visibility" checked={fields.visibility === "private"} onChange={() => set({ visibility: "private" })} />
        {t("collections.private")}
      </label>
      {fields.visibility === "private" && (
        <p className="text-xs opacity-70">{t(summary ? "collections.privateEnterpriseHint" : "collections.privateHint")}</p>
      )}
      <label className="flex items-center gap-1 text-xs">
        <input
          type="radio"
          className="radio radio-xs"
          name="visibility"
          disabled={!props.signedIn}
          checked={fields.visibility === "shared"}
          onChange={() => set({ visibility: "shared" })}
        />
        {t("collections.shared")}
      </label>
      {!props.signedIn && <p className="text-xs opacity-70" data-sign-in-note="">{t("collections.signInToShare")}</p>}
      {fields.visibility === "shared" && summary === null && (
        <>
          <AddPerson draft={fields.draft} ownEmail={props.ownEmail} eligible={null} onAdd={addMember} t={t} />
          <MemberList members={fields.draft.members} onChange={(members) => setDraft({ members })} t={t} />
        </>
      )}
      {fields.visibility === "shared" && summary !== null && <EnterpriseFields {...props} summary={summary} addMember={addMember} setDraft={setDraft} />}
    </fieldset>
  );
}

function EnterpriseFields(props: {
  fields: Fields;
  summary: EnterpriseSummary;
  ownEmail: string | null;
  addMember(email: string): void;
  setDraft(d: Partial<SharingDraft>): void;
  t: T;
}) {
  const { fields, summary, t } = props;
  const draft = fields.draft;
  const groups = invitableGroups(summary);
  const invitable = new Set(groups.map((g) => g.id));
  const restricted = draft.groupIds.filter((id) => !invitable.has(id));
  const [query, setQuery] = useState("");
  const q = query.trim().toLowerCase();
  const shownGroups = groups.filter(
    (g) => q === "" || g.name.toLowerCase().includes(q) || g.members.some((m) => m.email.toLowerCase().includes(q)),
  );
  const toggleGroup = (id: string) =>
    props.setDraft({ groupIds: draft.groupIds.includes(id) ? draft.groupIds.filter((x) => x !== id) : [...draft.groupIds, id] });
  const sharing = draftSharing(draft);
  return (
    <div className="flex flex-col gap-1" data-enterprise-sharing="">
      {canInviteEveryone(summary) && (
        <label className="flex items-center gap-1 text-xs">
          <input type="checkbox" className="checkbox checkbox-xs" checked={draft.everyone} onChange={(e) => props.setDraft({ everyone: e.target.checked })} />
          {t("collections.audienceEnterprise", { name: summary.enterprise.name })}
        </label>
      )}
      <p className="text-xs font-semibold">{t("collections.groupInvite")}</p>
      <p className="text-xs opacity-70">{t("collections.groupInviteHint")}</p>
      <input className="input input-xs" aria-label={t("collections.searchGroups")} placeholder={t("collections.searchGroups")} value={query} onChange={(e) => setQuery(e.target.value)} />
      <ul className="flex flex-col gap-0.5" aria-label={t("collections.groupAccess")}>
        {shownGroups.length === 0 && <li className="text-xs opacity-70">{t("collections.noMatchingGroups")}</li>}
        {shownGroups.map((g) => (
          <li key={g.id}>
            <label className="flex items-center gap-1 text-xs">
              <input type="checkbox" className="checkbox checkbox-xs" checked={draft.groupIds.includes(g.id)} onChange={() => toggleGroup(g.id)} />
              {g.name} <span className="opacity-70">{t("collections.groupMembers", { count: g.members.length })}</span>
            </label>
          </li>
        ))}
        {restricted.map((id) => (
          <li key={id} className="text-xs">
            {summary.groups.find((g) => g.id === id)?.name ?? id} <span className="opacity-70">{t("collections.groupRestricted")}</span>
          </li>
        ))}
      </ul>
      <AddPerson draft={draft} ownEmail={props.ownEmail} eligible={eligibleEmails(summary)} onAdd={props.addMember} t={t} />
      <MemberList members={draft.members} onChange={(members) => props.setDraft({ members })} t={t} />
      {sharing.audience === undefined && draft.members.length === 0 && <p className="text-xs text-warning">{t("collections.audienceRequired")}</p>}
    </div>
  );
}

function useSharingContext() {
  const { signedIn } = useSyncView();
  const identity = useAtomValue(accountIdentityAtom);
  const summary = useAtomValue(enterpriseSummaryAtom);
  const ownEmail = identity?.email ? normalizeEmail(identity.email) : null;
  return { signedIn, ownEmail, summary };
}

const initialDraft = (c: Collection | null): SharingDraft => {
  const audience = c?.audience;
  return {
    everyone: audience?.kind === "enterprise",
    groupIds: audience?.kind === "group" ? [...(audience.groupIds ?? [])] : [],
    role: audience?.role === "editor" ? "editor" : "viewer",
    members: [...(c?.members ?? [])],
  };
};

function useFields(c: Collection | null) {
  const [fields, setFields] = useState<Fields>(() => ({
    name: c?.name ?? "",
    icon: c ? iconOf(c) : "folder",
    color: c && isCollectionColor(c.color) ? c.color : "blue",
    visibility: c?.visibility === "shared" ? "shared" : "private",
    draft: initialDraft(c),
  }));
  return [fields, (f: Partial<Fields>) => setFields((x) => ({ ...x, ...f }))] as const;
}

function settingsOf(fields: Fields, ownerEmail: string | null) {
  const sharing = fields.visibility === "shared" ? draftSharing(fields.draft) : { members: [] };
  return {
    name: fields.name.trim(),
    color: fields.color,
    icon: fields.icon,
    visibility: fields.visibility,
    members: sharing.members,
    ownerEmail,
    ...(sharing.audience ? { audience: sharing.audience } : {}),
  };
}

export interface PanelProps {
  collections: Collections;
  /** Scopes the window to a collection. */
  onScope(id: string): void;
  onClose(): void;
  /** Tells the host whether a dismissal must be ignored now. */
  onBusyChange(busy: boolean): void;
}

/** The collection name field; `inputProps` adds handlers such as the composition events. */
export function NameField(props: {
  fields: Pick<Fields, "name">;
  set(f: { name: string }): void;
  nameRef: React.RefObject<HTMLInputElement | null>;
  t: T;
  inputProps?: Omit<React.InputHTMLAttributes<HTMLInputElement>, "value" | "onChange">;
}) {
  return (
    <label className="flex flex-col gap-0.5 text-xs">
      {props.t("collections.name")}
      <input
        ref={props.nameRef}
        className="input input-sm"
        maxLength={100}
        placeholder={props.t("collections.nameExample")}
        {...props.inputProps}
        value={props.fields.name}
        onChange={(e) => props.set({ name: e.target.value })}
      />
    </label>
  );
}

function useFocusFirst(ref: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const target = el.querySelector<HTMLElement>("input:not([type=radio]):not([type=checkbox])") ?? el.querySelector<HTMLElement>("button");
    target?.focus();
  }, [ref]);
}

const nameOk = (name: string) => name.trim().length >= 1 && name.trim().length <= 100;

export function CreatePanel(props: PanelProps) {
  const t = useTranslator(historyCatalog);
  const store = useItemStore();
  const { signedIn, ownEmail, summary } = useSharingContext();
  const [fields, set] = useFields(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const root = useRef<HTMLFormElement>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  useFocusFirst(root);

  const check = panelCheck({
    visibility: fields.visibility,
    signedIn,
    enterpriseView: summary !== null,
    members: fields.draft.members,
    ownerEmail: ownEmail,
    hasAudience: draftSharing(fields.draft).audience !== undefined,
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy.current || !nameOk(fields.name) || check !== null) return;
    busy.current = true;
    setSaving(true);
    props.onBusyChange(true);
    setError(null);
    const request = { id: newId(), ...settingsOf(fields, ownEmail) };
    store.collections
      .createCollection(request)
      .then(async (created) => {
        await props.collections.revalidate().catch((e: unknown) => console.error("Could not refresh collections:", e));
        busy.current = false;
        props.onBusyChange(false);
        props.onScope(created?.id ?? request.id);
        props.onClose();
      })
      .catch((e: unknown) => {
        console.error("Could not create the collection:", e);
        busy.current = false;
        props.onBusyChange(false);
        setSaving(false);
        setError(t("collections.createError"));
      });
  };

  return (
    <form ref={root} className="flex flex-col gap-2" aria-label={t("collections.new")} onSubmit={submit} data-panel="create">
      <div className="flex items-end gap-1">
        <div className="flex-1">
          <NameField fields={fields} set={set} nameRef={nameRef} t={t} />
        </div>
      </div>
      <IconAndColor fields={fields} set={set} nameRef={nameRef} />
      <SharingFields fields={fields} set={set} signedIn={signedIn} ownEmail={ownEmail} summary={summary} t={t} />
      {check !== null && check !== "signInToShare" && (
        <p className="text-error text-xs" data-panel-check="">
          {t(CHECK_KEYS[check])}
        </p>
      )}
      {error && (
        <p role="alert" className="text-error text-xs">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-1">
        <button type="submit" className="btn btn-primary btn-sm" disabled={saving || !nameOk(fields.name) || (fields.visibility === "shared" && !signedIn)}>
          {t(saving ? "collections.creating" : "collections.create")}
        </button>
      </div>
    </form>
  );
}

function ReadOnlySummary(props: { collection: Collection; summary: EnterpriseSummary | null; onClose(): void; t: T }) {
  const { collection: c, t } = props;
  const shared = c.visibility === "shared";
  const audience = c.audience;
  let audienceText: string | null = null;
  if (audience?.kind === "enterprise") audienceText = t("collections.audienceEnterprise", { name: props.summary?.enterprise.name ?? "" });
  else if (audience?.kind === "group") audienceText = (audience.groupNames ?? audience.groupIds ?? []).join(", ");
  const role = typeof c.role === "string" && ["owner", "editor", "viewer"].includes(c.role) ? c.role : "viewer";
  return (
    <div className="flex flex-col gap-1 text-xs" data-panel="summary">
      <p className="font-semibold">{c.name}</p>
      <p>{t("collections.visibilityValue", { visibility: t(shared ? "collections.shared" : "collections.private") })}</p>
      <p>{t("collections.yourRole", { role: t(ROLE_KEYS[role as CollectionRole]) })}</p>
      {audienceText !== null ? (
        <p>{t("collections.audienceValue", { audience: audienceText })}</p>
      ) : c.ownerEmail ? (
        <p>{t("collections.owner", { email: c.ownerEmail })}</p>
      ) : null}
      {(c.members ?? []).length === 0 ? (
        <p className="opacity-70">{t("collections.noMembers")}</p>
      ) : (
        <ul aria-label={t("collections.members")}>
          {(c.members ?? []).map((m) => (
            <li key={m.email}>
              {m.email} — {t(ROLE_KEYS[m.role])}
            </li>
          ))}
        </ul>
      )}
      <div className="flex justify-end">
        <button type="button" className="btn btn-sm" onClick={props.onClose}>
          {t("collections.back")}
        </button>
      </div>
    </div>
  );
}

export function SettingsPanel(props: PanelProps & { collection: Collection }) {
  const t = useTranslator(historyCatalog);
  const store = useItemStore();
  const ctx = useSharingContext();
  const { collection } = props;
  const root = useRef<HTMLDivElement>(null);
  useFocusFirst(root);
  return (
    <div ref={root} data-panel="settings" aria-label={t("collections.settings", { name: collection.name })} role="group">
      {canManage(collection) ? (
        <ManagerSettings {...props} store={store} ctx={ctx} t={t} />
      ) : (
        <ReadOnlySummary collection={collection} summary={ctx.summary} onClose={props.onClose} t={t} />
      )}
    </div>
  );
}

function ManagerSettings(
  props: PanelProps & { collection: Collection; store: ReturnType<typeof useItemStore>; ctx: ReturnType<typeof useSharingContext>; t: T },
) {
  const { collection, store, ctx, t } = props;
  const [fields, set] = useFields(collection);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const busy = useRef(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const ownerEmail = ctx.ownEmail ?? (collection.ownerEmail ? normalizeEmail(collection.ownerEmail) : null);
  const check = panelCheck({
    visibility: fields.visibility,
    signedIn: ctx.signedIn,
    enterpriseView: ctx.summary !== null,
    members: fields.draft.members,
    ownerEmail,
    hasAudience: draftSharing(fields.draft).audience !== undefined,
  });

  const run = (op: () => Promise<unknown>, failure: HistoryKey, done: () => void) => {
    if (busy.current) return;
    busy.current = true;
    setSaving(true);
    props.onBusyChange(true);
    setError(null);
    op()
      .then(async () => {
        await props.collections.revalidate().catch((e: unknown) => console.error("Could not refresh collections:", e));
        busy.current = false;
        props.onBusyChange(false);
        done();
      })
      .catch((e: unknown) => {
        console.error("Could not change the collection:", e);
        busy.current = false;
        props.onBusyChange(false);
        setSaving(false);
        setError(t(failure));
      });
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (!nameOk(fields.name) || check !== null) return;
    run(() => store.collections.updateCollection(collection.id, settingsOf(fields, ownerEmail)), "collections.updateError", props.onClose);
  };

  const remove = () =>
    run(() => store.collections.deleteCollection(collection.id), "collections.removeError", () => {
      props.onScope("default");
      props.onClose();
    });

  let body: ReactNode;
  if (confirming) {
    body = (
      <div className="flex flex-col gap-2" data-confirm-delete="">
        <p className="text-sm">{t("collections.confirmDelete", { name: collection.name })}</p>
        <div className="flex justify-end gap-1">
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => setConfirming(false)}>
            {t("collections.cancel")}
          </button>
          <button type="button" className="btn btn-error btn-sm" disabled={saving} onClick={remove}>
            {t("collections.confirmDeleteButton")}
          </button>
        </div>
      </div>
    );
  } else {
    body = (
      <form className="flex flex-col gap-2" onSubmit={save}>
        <NameField fields={fields} set={set} nameRef={nameRef} t={t} />
        <IconAndColor fields={fields} set={set} nameRef={nameRef} />
        <SharingFields fields={fields} set={set} signedIn={ctx.signedIn} ownEmail={ownerEmail} summary={ctx.summary} t={t} />
        {check !== null && check !== "signInToShare" && <p className="text-error text-xs">{t(CHECK_KEYS[check])}</p>}
        <div className="flex justify-between gap-1">
          <button type="button" className="btn btn-ghost btn-sm text-error" onClick={() => setConfirming(true)}>
            {t("collections.delete")}
          </button>
          <button
            type="submit"
            className="btn btn-primary btn-sm"
            disabled={saving || !nameOk(fields.name) || (fields.visibility === "shared" && !ctx.signedIn)}
          >
            {t("collections.save")}
          </button>
        </div>
      </form>
    );
  }
  return (
    <>
      {body}
      {error && (
        <p role="alert" className="text-error mt-1 text-xs">
          {error}
        </p>
      )}
    </>
  );
}
