export { ItemCard } from "./ItemCard";
export type * from "./types";
export { cardLabel, derivationKindOf, displayText, hasImage, shortLabel, KIND_KEYS, KIND_WORD_KEYS, DERIVATION_KINDS, type DerivationKind } from "./labels";
export { DERIVATION_ACCENTS, sourceOfLabel } from "./provenance";
export { activationModeOf, createCopyActions, useCopyActions, type CopyActions, type CopyNotices } from "./copy-actions";
export { copyNotice, formatNameOf } from "./copy-notice";
export { isInteractiveTarget } from "./interactive";
