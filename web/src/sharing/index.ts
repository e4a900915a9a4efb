export { INVALID_COLLECTION_RESPONSE, checkCollectionRecord, type ServiceCollectionRecord } from "./records";
export {
  CANNOT_MOVE,
  EDITOR_ONLY,
  FILES_MISSING,
  NOT_AVAILABLE,
  NO_CONNECTION,
  createSharedCollections,
  type MovedCopy,
  type SharedCollectionsOptions,
  type SharedMoveResult,
} from "./shared-collections";
