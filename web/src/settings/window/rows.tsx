// The building blocks of the settings panel: a section title, a row, and a
// switch row. Titles and rows are the panel's direct children, which is what
// the settings search walks.
import { useId, type ReactNode } from "react";

export function SectionTitle(props: { children: ReactNode; id?: string }) {
  return (
    <h2 id={props.id} className="px-1 pt-4 pb-1 text-xs font-semibold uppercase tracking-wide opacity-70">
      {props.children}
    </h2>
  );
}

export function Row(props: { children: ReactNode; name?: string; className?: string }) {
  return (
    <div className={`flex flex-col gap-1 rounded-box bg-base-200 px-3 py-2 ${props.className ?? ""}`} data-settings-row={props.name}>
      {props.children}
    </div>
  );
}

export function SwitchRow(props: {
  name: string;
  label: string;
  checked: boolean;
  disabled?: boolean;
  tooltip?: string;
  /** A line under the label. */
  notice?: ReactNode;
  onChange(): void;
}) {
  const id = useId();
  const noticeId = useId();
  return (
    <Row name={props.name}>
      <div className="flex items-center justify-between gap-3">
        <label htmlFor={id} className="text-sm" title={props.tooltip}>
          {props.label}
        </label>
        <input
          id={id}
          type="checkbox"
          role="switch"
          className="toggle toggle-sm toggle-primary"
          checked={props.checked}
          disabled={props.disabled}
          title={props.tooltip}
          aria-describedby={props.notice ? noticeId : undefined}
          onChange={() => props.onChange()}
        />
      </div>
      {props.notice && (
        <p id={noticeId} className="text-xs opacity-70" data-settings-notice>
          {props.notice}
        </p>
      )}
    </Row>
  );
}
