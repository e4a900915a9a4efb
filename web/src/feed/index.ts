export { createCombinedFeed } from "./combined";
export { createPollingFeed, type PollingFeedOptions } from "./polling";
export { FeedError, createSocketFeed, isFeedUrl, type FeedSocket, type FeedStatus, type FeedTarget, type SocketFeed, type SocketFeedOptions } from "./socket";
export { documentTarget } from "./target";
