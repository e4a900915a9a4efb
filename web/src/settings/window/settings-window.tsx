// The settings window: the header (back, title, search, tabs), the status
// line of an empty search, and the visible panel.
import { ArrowLeft, X } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useAccountPlacements, type EnterprisePlacement } from "../../app/account-placements";
import { useTandrillApp } from "../../app/providers";
import { useLocale, useTranslator } from "../../i18n/react";
import { settingsCatalog } from "../shortcut";
import { GeneralPanel, type SettingsDestination } from "./general-panel";
import { planRows, showsSearch } from "./model";
import { filterSettings } from "./search";

export type { SettingsDestination } from "./general-panel";

type Tab = "general" | "enterprise";

function noView(): boolean {
  return false;
}

/** Whether the enterprise placement has a view; the placement is fixed for the page's life. */
function useEnterpriseView(placement: EnterprisePlacement | null): boolean {
  const useView = placement?.useView ?? noView;
  return useView();
}

/** Runs the search on `panel` now and after every change inside it. */
function usePanelSearch(panel: React.RefObject<HTMLElement | null>, query: string, active: Tab, locale: string): boolean {
  const [matched, setMatched] = useState(true);
  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    const run = () => setMatched(filterSettings(el, query, locale));
    run();
    // Setting `hidden` on the panel's children is not a change this observer watches.
    const observer = new MutationObserver(run);
    observer.observe(el, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ["aria-label"] });
    return () => observer.disconnect();
  }, [panel, query, active, locale]);
  return matched;
}

export function SettingsWindow(props: { navigate(to: SettingsDestination): void }) {
  const { host } = useTandrillApp();
  const placements = useAccountPlacements();
  const t = useTranslator(settingsCatalog);
  const locale = useLocale();
  const enterpriseView = useEnterpriseView(placements.enterprise);
  const [tab, setTab] = useState<Tab>("general");
  const active: Tab = enterpriseView ? tab : "general";
  const [query, setQuery] = useState("");
  const searchField = useRef<HTMLInputElement>(null);
  const generalPanel = useRef<HTMLDivElement>(null);
  const enterprisePanel = useRef<HTMLDivElement>(null);
  const search = useMemo(() => showsSearch(planRows(host)), [host]);
  const matched = usePanelSearch(active === "general" ? generalPanel : enterprisePanel, search ? query : "", active, locale);
  const ids = { general: useId(), enterprise: useId(), generalTab: useId(), enterpriseTab: useId() };
  const EnterprisePanel = placements.enterprise?.Panel;

  useEffect(() => {
    if (!enterpriseView) setTab("general");
  }, [enterpriseView]);

  return (
    <main id="main-content" tabIndex={-1} data-route="settings" className="flex h-full flex-col overflow-hidden">
      <header className="flex flex-col gap-2 border-b border-base-300 px-3 py-2">
        <div className="flex items-center gap-2">
          <button type="button" className="btn btn-ghost btn-sm btn-square" aria-label={t("settings.goBack")} onClick={() => props.navigate("/")}>
            <ArrowLeft size={16} aria-hidden />
          </button>
          <h1 className="text-base font-semibold">{t("settings.title")}</h1>
        </div>
        {search && (
          <div className="flex items-center gap-1">
            <input
              ref={searchField}
              type="search"
              className="input input-sm flex-1"
              placeholder={t("settings.search")}
              aria-label={t("settings.search")}
              value={query}
              onChange={(event) => setQuery(event.target.value)}
            />
            {query !== "" && (
              <button
                type="button"
                className="btn btn-ghost btn-sm btn-square"
                aria-label={t("settings.clearSearch")}
                onClick={() => {
                  setQuery("");
                  searchField.current?.focus();
                }}
              >
                <X size={14} aria-hidden />
              </button>
            )}
          </div>
        )}
        {enterpriseView && (
          <div role="tablist" aria-label={t("settings.tabs.label")} className="tabs tabs-box tabs-sm">
            {(["general", "enterprise"] as const).map((name) => (
              <button
                key={name}
                id={name === "general" ? ids.generalTab : ids.enterpriseTab}
                type="button"
                role="tab"
                className={`tab ${active === name ? "tab-active" : ""}`}
                aria-selected={active === name}
                aria-controls={ids[name]}
                onClick={() => setTab(name)}
              >
                {name === "general" ? t("settings.tabs.general") : t("settings.tabs.enterprise")}
              </button>
            ))}
          </div>
        )}
      </header>
      {search && query.trim() !== "" && !matched && (
        <p role="status" className="px-4 py-2 text-sm opacity-70">
          {t("settings.searchNoResults")}
        </p>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto px-3 pb-4">
        <div
          ref={generalPanel}
          id={ids.general}
          className="flex flex-col gap-2"
          data-settings-panel="general"
          {...(enterpriseView ? { role: "tabpanel", "aria-labelledby": ids.generalTab } : {})}
          hidden={active !== "general"}
        >
          <GeneralPanel navigate={props.navigate} enterpriseView={enterpriseView} />
        </div>
        {enterpriseView && EnterprisePanel && (
          <div
            ref={enterprisePanel}
            id={ids.enterprise}
            role="tabpanel"
            aria-labelledby={ids.enterpriseTab}
            className="flex flex-col gap-2"
            data-settings-panel="enterprise"
            hidden={active !== "enterprise"}
          >
            {active === "enterprise" && <EnterprisePanel />}
          </div>
        )}
      </div>
    </main>
  );
}
