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
}
export const FAKE_SERVICE: string;
export function resetFakeService(): Promise<unknown>;
export function scriptFakeService(route: string, answers: FakeAnswer[], method?: string): Promise<unknown>;
export function fakeServiceLog(): Promise<FakeRequest[]>;
export function addFakeSession(token: string, userId: string): Promise<unknown>;
export function setFakeConsent(who: { token?: string; userId?: string }, status: string, version?: string): Promise<unknown>;
