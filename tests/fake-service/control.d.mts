export interface FakeAnswer {
  status?: number;
  body?: unknown;
  delay?: number;
  hold?: boolean;
  headers?: Record<string, string>;
  chunks?: string[];
  chunkDelay?: number;
}
export interface FakeRequest {
  method: string;
  route: string;
  url: string;
  headers: Record<string, string | string[] | undefined>;
  raw: string;
  authorization: string | null;
  origin: string | null;
  cookie: string | null;
  body: unknown;
  /** The query of a request outside "/api/" (/app-auth). */
  query?: string;
  /** The body size of a storage request (route "storage:<path>"). */
  byteLength?: number;
  /** When the fake received it (or, for the change feed's "feed:" entries, sent it), in ms since the epoch. */
  at: number;
}
export const FAKE_SERVICE: string;
export function resetFakeService(): Promise<unknown>;
export function scriptFakeService(route: string, answers: FakeAnswer[], method?: string): Promise<unknown>;
export function fakeServiceLog(): Promise<FakeRequest[]>;
export function addFakeSession(token: string, userId: string): Promise<unknown>;
export function setFakeConsent(who: { token?: string; userId?: string }, status: string, version?: string): Promise<unknown>;
export interface FakeAccount {
  userId: string;
  email: string;
  accountKey: string;
  publicKey: string;
  token: string | null;
}
export function addFakeAccount(userId: string, email: string, token?: string): Promise<FakeAccount>;
export function addFakeMember(collectionId: string, userId: string, role?: string): Promise<unknown>;
export function requestFakeRekey(collectionId: string): Promise<unknown>;
export function setFakeLimits(limits: { requestBytes?: number | null; recordBytes?: number | null }): Promise<unknown>;
export interface FakeSignInKnobs {
  deny?: boolean;
  wrongState?: boolean;
  twoCodes?: boolean;
  tokenParam?: boolean;
  tokenType?: string;
  expiresIn?: number;
  sessionRedirect?: boolean;
  assurance?: string;
  delivery?: "none" | "short" | "long" | "otherUser";
}
export function lastFakeToken(): Promise<string | null>;
export function chooseFakeSignIn(userId: string, knobs?: FakeSignInKnobs): Promise<unknown>;
export function controlFakeFeed(options: {
  deny?: boolean;
  heartbeatStatus?: number | null;
  userId?: string;
  send?: { kind?: "text" | "binary" | "oversize"; frame?: unknown };
  close?: { code?: number; reason?: string };
}): Promise<{ sent: number; closed: number; live: number }>;
export function insertFakeRecords(userId: string, items: Record<string, unknown>[]): Promise<{ inserted: number }>;
export function readFakeRecord(userId: string, id: string): Promise<{ record: Record<string, unknown>; payload: Record<string, unknown> | null }>;
export function removeFakeCollection(userId: string, collectionId: string): Promise<unknown>;
export function rekeyFakeAs(collectionId: string, byUserId: string, forUserId: string): Promise<unknown>;
export function requestFakeEnterpriseKey(enterpriseId: string, userId: string, recipients?: string[], version?: number): Promise<unknown>;
export function setNextFakeCollectionsReply(body: unknown, status?: number): Promise<unknown>;
export interface FakeEnterpriseFixture {
  view?: unknown;
  pendingInvitation?: unknown;
  summary?: unknown;
  sso?: unknown;
}
export function setFakeEnterprise(userId: string, parts: FakeEnterpriseFixture): Promise<Required<FakeEnterpriseFixture>>;
export function fakeEnterprise(userId: string): Promise<Required<FakeEnterpriseFixture>>;
