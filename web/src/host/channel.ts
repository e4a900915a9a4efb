// A stream of messages from one native command, delivered in order.
import { shell } from "./shell";

interface Frame<T> {
  index: number;
  message: T;
}

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private next = 0;
  private readonly early = new Map<number, T>();

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = shell().callbacks.register((frame) => this.receive(frame as Frame<T>));
  }

  private receive(frame: Frame<T>): void {
    this.early.set(frame.index, frame.message);
    while (this.early.has(this.next)) {
      const message = this.early.get(this.next) as T;
      this.early.delete(this.next);
      this.next += 1;
      this.onmessage(message);
    }
  }

  close(): void {
    shell().callbacks.unregister(this.id);
  }

  /** How a channel travels inside command arguments. */
  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}
