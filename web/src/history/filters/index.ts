export { HistoryHeader } from "./header";
export { useHistoryFilters, type HistoryFilters, type PickerView } from "./use-history-filters";
export { useAssistedSearch, assistedResultAtom, type AssistedResult } from "./use-assisted-search";
export { assistedSearchAiClientAtom, rangeHandOffAtom, type AssistedSearchAiClient, type RangeHandOff, type TimelineStatus } from "./seams";
export { typeBadgeAction, sourceBadgeAction } from "./badges";
export { useFacetList, type FacetList, type FacetStatus } from "./use-facets";
