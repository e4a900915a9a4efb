import { createContext, useContext, useMemo, type ReactNode } from "react";
import type { Catalog, LocalizationContext, MessageKey, MessageTree, Translate } from "./catalog";

const Localization = createContext<LocalizationContext>({ locale: "en" });

export function LocalizationProvider(props: { locale?: string; messages?: LocalizationContext["messages"]; children: ReactNode }) {
  const { locale, messages } = props;
  const value = useMemo(() => ({ locale, messages }), [locale, messages]);
  return <Localization.Provider value={value}>{props.children}</Localization.Provider>;
}

/** The translator of one catalog for the current context. */
export function useTranslator<T extends MessageTree>(catalog: Catalog<T>): Translate<MessageKey<T>> {
  const context = useContext(Localization);
  return catalog.translator(context);
}

/** The current locale, "en" when none is set. */
export function useLocale(): string {
  return useContext(Localization).locale ?? "en";
}
