// Ids made in the page: 21 symbols of the URL-safe alphabet from the
// platform's cryptographic source, the same form as the store's ids.
import { nanoid } from "nanoid";

export const ID_LENGTH = 21;

export function newId(): string {
  return nanoid(ID_LENGTH);
}

const ITEM_ID = /^[A-Za-z0-9_-]{21}$/;

/** Whether a text has the form of a copy, collection or device id. */
export function isItemId(value: unknown): value is string {
  return typeof value === "string" && ITEM_ID.test(value);
}

export { isAssetId } from "../lib/item";
