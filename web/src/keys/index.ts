export { createAccountKeyStore, type AccountKeyStore } from "./account-key-store";
export { MissingKeyError, createKeyClient, fetchKeyDelivery, type KeyBundle, type KeyClient, type KeyClientOptions } from "./key-client";
export { assetManifest, wireManifest, type ManifestEntry, type SealedCollectionRecord, type SealedItemRecord } from "./records";
