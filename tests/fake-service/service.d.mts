export interface FakeService {
  listen(port?: number): Promise<number>;
  close(): Promise<unknown>;
}
export function createFakeService(): FakeService;
export function chatFrames(chunks: string[]): unknown[];
