// The settings window's shortcut recorder: a read-only field that records the
// pressed keys as a shortcut text, and "Apply" that registers and stores it.
import { useAtom } from "jotai";
import { useId, useRef, useState, type KeyboardEvent } from "react";
import { useTranslator } from "../../i18n/react";
import { notices } from "../../ui/notices";
import { settingAtoms } from "../registry";
import { displayShortcut, keyToToken, parseShortcut, settingsCatalog } from "../shortcut";

export interface Recording {
  pressed: string[];
  unsaved: string;
  confirmed: boolean;
}

export const EMPTY_RECORDING: Recording = Object.freeze({ pressed: [], unsaved: "", confirmed: false });

/** One key press on the recorder; null when the key is left alone (Tab). */
export function recordKey(state: Recording, event: { key: string; code?: string | null }): Recording | null {
  if (event.key === "Tab") return null;
  if (event.key === "Escape") return EMPTY_RECORDING;
  const token = keyToToken(event);
  const pressed = state.pressed.includes(token) ? state.pressed : [...state.pressed, token];
  const unsaved = pressed.join("+");
  return { pressed, unsaved, confirmed: parseShortcut(unsaved) !== null };
}

export function ShortcutRecorder(props: {
  /** Registers the text natively; rejects when the desktop refuses it. */
  register(text: string): Promise<void>;
  /** The key description the desktop reports for the bound shortcut. */
  assigned: string | null | undefined;
  labelledBy: string;
}) {
  const t = useTranslator(settingsCatalog);
  const [stored, setStored] = useAtom(settingAtoms.shortcut);
  const [recording, setRecording] = useState<Recording>(EMPTY_RECORDING);
  const [applying, setApplying] = useState(false);
  // Key events can arrive faster than renders; each works on the latest state.
  const current = useRef(recording);
  const update = (next: Recording) => {
    current.current = next;
    setRecording(next);
  };
  const assignedId = useId();

  const shown = recording.unsaved
    ? displayShortcut(recording.unsaved, t)
    : stored
      ? displayShortcut(stored, t)
      : t("shortcutSettingsEntry.input");

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const next = recordKey(current.current, event);
    if (next === null) return;
    event.preventDefault();
    update(next);
  };

  const apply = async () => {
    const { unsaved, confirmed } = current.current;
    const parsed = parseShortcut(unsaved);
    if (!confirmed || !parsed) return;
    setApplying(true);
    try {
      await props.register(parsed.text);
      setStored(parsed.text);
      update(EMPTY_RECORDING);
    } catch (error) {
      console.error("Failed to register shortcut:", error);
      notices.error(t("shortcutSettingsEntry.error"));
    } finally {
      setApplying(false);
    }
  };

  return (
    <div className="flex flex-col gap-1 rounded-box bg-base-200 px-3 py-2" data-settings-row="shortcut">
      <div className="flex items-center gap-2">
        <input
          type="text"
          readOnly
          className="input input-sm flex-1"
          aria-labelledby={props.labelledBy}
          aria-describedby={props.assigned ? assignedId : undefined}
          value={shown}
          data-shortcut-recorder
          onKeyDown={onKeyDown}
          onKeyUp={() => update({ ...current.current, pressed: [] })}
          onBlur={() => {
            if (!current.current.confirmed) update(EMPTY_RECORDING);
          }}
        />
        <button
          type="button"
          className="btn btn-sm btn-primary"
          disabled={!recording.confirmed || recording.unsaved === "" || applying}
          onClick={() => void apply()}
        >
          {t("shortcutSettingsEntry.apply")}
        </button>
      </div>
      {props.assigned && (
        <p id={assignedId} className="text-xs opacity-70">
          {t("shortcutSettingsEntry.assigned", { keys: props.assigned })}
        </p>
      )}
    </div>
  );
}
