import type { ComponentPropsWithoutRef } from "react";

export interface TextInputProps extends ComponentPropsWithoutRef<"input"> {
  label: string;
  error?: string | null;
}

export function TextInput({ label, error, className, ...rest }: TextInputProps) {
  return (
    <label className={`flex flex-col gap-1 ${className ?? ""}`}>
      <span className="text-sm text-[var(--td-text-muted)]">{label}</span>
      <input
        className={`input w-full focus:outline-2 focus:outline-[var(--td-action-selected-outline)] ${error ? "input-error" : ""}`}
        aria-invalid={error ? true : undefined}
        {...rest}
      />
      {error && <span className="text-sm text-error">{error}</span>}
    </label>
  );
}
