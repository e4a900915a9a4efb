// Commands over the shell's ipc endpoint.
import { shell } from "./shell";

export type InvokeArgs = Record<string, unknown>;
export type Bytes = ArrayBuffer | ArrayBufferView;

function isBytes(value: unknown): value is Bytes {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

/**
 * Calls a native command. JSON arguments go as the body; a bytes payload goes
 * raw with its JSON arguments in a header. The reply is JSON, or an
 * ArrayBuffer when the command answers with bytes. A failing command rejects
 * with its error value exactly as the native side gave it.
 */
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T>;
export function invoke<T = unknown>(cmd: string, bytes: Bytes, args?: InvokeArgs): Promise<T>;
export async function invoke<T = unknown>(cmd: string, a?: InvokeArgs | Bytes, b?: InvokeArgs): Promise<T> {
  const url = shell().ipc + encodeURIComponent(cmd);
  let init: RequestInit;
  if (isBytes(a)) {
    init = {
      method: "POST",
      body: a as BodyInit,
      headers: {
        "Content-Type": "application/octet-stream",
        "Tandrill-Invoke-Args": encodeURIComponent(JSON.stringify(b ?? {})),
      },
    };
  } else {
    init = { method: "POST", body: JSON.stringify(a ?? {}), headers: { "Content-Type": "text/plain" } };
  }
  const response = await fetch(url, init);
  const type = response.headers.get("Content-Type") ?? "";
  if (response.ok && type.startsWith("application/octet-stream")) {
    return (await response.arrayBuffer()) as T;
  }
  const text = await response.text();
  let value: unknown;
  try {
    value = text === "" ? null : JSON.parse(text);
  } catch {
    value = text;
  }
  if (!response.ok) throw value;
  return value as T;
}
