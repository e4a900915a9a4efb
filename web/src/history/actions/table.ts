// Which actions a copy's menu offers, in menu order, and which of them wait
// for the user to allow AI features.
import type { Capabilities, CapabilityName } from "../../desktop/capabilities";

export const ITEM_ACTIONS = [
  "copy",
  "copyOriginal",
  "edit",
  "rephrase",
  "ocr",
  "describeImage",
  "translate",
  "moveToCollection",
  "save",
  "delete",
] as const;
export type ItemAction = (typeof ITEM_ACTIONS)[number];

export const PRODUCT_SWITCHES = [
  "copyAgain",
  "save",
  "rephrase",
  "translate",
  "ocr",
  "describeImage",
  "featureRequest",
  "bugReport",
  "autoUpdate",
  "autoTagging",
] as const;
export type ProductSwitch = (typeof PRODUCT_SWITCHES)[number];
export type ProductSwitches = Readonly<Record<ProductSwitch, boolean>>;

/** Every switch is on in this product; tests turn single ones off. */
export const ALL_SWITCHES_ON: ProductSwitches = Object.freeze(
  Object.fromEntries(PRODUCT_SWITCHES.map((s) => [s, true])) as Record<ProductSwitch, boolean>,
);

export interface ItemFacts {
  hasText: boolean;
  hasImage: boolean;
  hasRichContent: boolean;
  canMoveToCollection: boolean;
}

export interface AccessFacts {
  /** The user may edit and delete the copy (its collection role allows it). */
  canMutate: boolean;
  /** The user may move the copy out of its collection. */
  canMove: boolean;
}

export interface AccountFacts {
  signedIn: boolean;
  /** A device AI client exists. */
  deviceItemAi: boolean;
}

interface Rule {
  capability?: CapabilityName;
  switch?: ProductSwitch;
  ai: boolean;
  shown(facts: ItemFacts): boolean;
}

const always = () => true;

export const ACTION_RULES: Readonly<Record<ItemAction, Rule>> = {
  copy: { capability: "copy", switch: "copyAgain", ai: false, shown: always },
  copyOriginal: { capability: "copyOriginalFormats", ai: false, shown: (f) => f.hasRichContent },
  edit: { ai: false, shown: (f) => f.hasText },
  rephrase: { capability: "aiActions", switch: "rephrase", ai: true, shown: (f) => f.hasText },
  ocr: { capability: "aiActions", switch: "ocr", ai: true, shown: (f) => f.hasImage },
  describeImage: { capability: "aiActions", switch: "describeImage", ai: true, shown: (f) => f.hasImage },
  translate: { capability: "aiActions", switch: "translate", ai: true, shown: (f) => f.hasText },
  moveToCollection: { ai: false, shown: (f) => f.canMoveToCollection },
  save: { capability: "saveToFile", switch: "save", ai: false, shown: always },
  delete: { ai: false, shown: always },
};

export const isAiAction = (action: ItemAction): boolean => ACTION_RULES[action].ai;

export interface GateInput {
  capabilities: Capabilities;
  switches?: ProductSwitches;
  item: ItemFacts;
  access: AccessFacts;
  account: AccountFacts;
}

/** The actions the copy's menu lists, in menu order. */
export function itemActions(input: GateInput): ItemAction[] {
  const switches = input.switches ?? ALL_SWITCHES_ON;
  return ITEM_ACTIONS.filter((action) => {
    const rule = ACTION_RULES[action];
    if (rule.capability && !input.capabilities[rule.capability]) return false;
    if (rule.switch && !switches[rule.switch]) return false;
    if (rule.ai && !input.account.deviceItemAi) return false;
    if (!rule.shown(input.item)) return false;
    if ((action === "edit" || action === "delete") && !input.access.canMutate) return false;
    if (action === "moveToCollection" && !input.access.canMove) return false;
    return true;
  });
}

export interface MenuEntry {
  action: ItemAction;
  /** AI actions stay listed but cannot run until AI features are allowed. */
  disabled: boolean;
}

export interface MenuModel {
  entries: MenuEntry[];
  /** The "Allow AI features" button is offered. */
  offerConsent: boolean;
  /** The note that AI requests are not stored. */
  showTransientNote: boolean;
}

export function menuModel(actions: readonly ItemAction[], aiConsent: boolean): MenuModel {
  const hasAi = actions.some(isAiAction);
  return {
    entries: actions.map((action) => ({ action, disabled: isAiAction(action) && !aiConsent })),
    offerConsent: hasAi && !aiConsent,
    showTransientNote: hasAi && aiConsent,
  };
}
