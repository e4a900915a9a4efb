import type { LucideIcon } from "lucide-react";
import type { ComponentPropsWithoutRef, ReactNode } from "react";

export interface ActionButtonProps extends Omit<ComponentPropsWithoutRef<"button">, "children"> {
  icon?: LucideIcon;
  label: string;
  /** Show the label as a tooltip instead of text. */
  tooltip?: boolean;
  children?: ReactNode;
}

export function ActionButton({ icon: Icon, label, tooltip, children, className, ...rest }: ActionButtonProps) {
  const button = (
    <button type="button" aria-label={tooltip ? label : undefined} className={`btn btn-sm ${className ?? ""}`} {...rest}>
      {children ?? (
        <>
          {Icon && <Icon size={16} aria-hidden />}
          {!tooltip && <span>{label}</span>}
        </>
      )}
    </button>
  );
  return tooltip ? (
    <span className="tooltip tooltip-bottom" data-tip={label}>
      {button}
    </span>
  ) : (
    button
  );
}
