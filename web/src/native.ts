// The object the desktop shell injects before any page script runs. Its presence is how the page
// knows it runs inside the shell; in a plain browser it is missing.
export type Unlisten = () => void;

export interface CollectorBridge {
  /** Calls a core command; rejects with the core's plain error text (a string). */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a core event; resolves to the function that ends the subscription. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /** The running program's version text. */
  appVersion(): Promise<string>;
}

declare global {
  interface Window {
    __collector?: CollectorBridge;
  }
}

export function nativeBridge(): CollectorBridge | undefined {
  return window.__collector;
}
