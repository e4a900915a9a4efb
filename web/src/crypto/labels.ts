// The context labels that bind every envelope to its purpose. Their texts
// live in context-labels.json, which the service's test double reads too;
// changing one makes every stored envelope unreadable.
import file from "./context-labels.json";

type Parametrised = keyof typeof file.parametrised;

function build(name: Parametrised, ...fields: (string | number)[]): string {
  const spec: { kind: string; recipient?: string } = file.parametrised[name];
  const parts = fields.map(String);
  if (spec.recipient !== undefined) parts[parts.length - 1] = spec.recipient + parts[parts.length - 1];
  return file.prefix + spec.kind + parts.map((f) => `|${f}`).join("");
}

export const LABEL_PREFIX = file.prefix;
export const ECDH_WRAP_LABEL = file.prefix + file.fixed.ecdhWrap;
export const ITEMS_KEY_LABEL = file.prefix + file.fixed.itemsKey;
export const USER_PRIVATE_KEY_WRAP_LABEL = file.prefix + file.fixed.userPrivateKeyWrap;
export const ENTERPRISE_KEY_CHECK_LABEL = file.prefix + file.fixed.enterpriseKeyCheck;

export const labels = {
  userPrivateKey: (userId: string) => build("userPrivateKey", userId),
  /** `keyRef` is "default" or "<collectionId>:<version>". */
  item: (copyId: string, keyRef: string) => build("item", copyId, keyRef),
  collectionName: (collectionId: string, version: number) => build("collectionName", collectionId, version),
  collectionKeyForUser: (collectionId: string, version: number, userId: string) =>
    build("collectionKeyForUser", collectionId, version, userId),
  collectionKeyForEnterprise: (collectionId: string, version: number, enterpriseId: string) =>
    build("collectionKeyForEnterprise", collectionId, version, enterpriseId),
  enterprisePrivateKey: (enterpriseId: string, version: number, userId: string) =>
    build("enterprisePrivateKey", enterpriseId, version, userId),
  handoff: (userId: string) => build("handoff", userId),
  asset: (assetId: string) => build("asset", assetId),
};
