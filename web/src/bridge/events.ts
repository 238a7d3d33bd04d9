import { useEffect, useRef } from 'react';
import type { Unlisten } from '../native';
import { requireBridge } from './invoke';
import type {
  BleDebugLogEntry,
  DeviceIdNotice,
  DeviceNameNotice,
  DownloadFailure,
  PelmoraDevicePayload,
  UpdateDownloadProgress,
} from './types';

/** The events the core pushes to the page, with their payloads. */
export interface CoreEvents {
  'pelmora-device': PelmoraDevicePayload;
  'device-init-ready': DeviceNameNotice;
  'device-name-updated': DeviceNameNotice;
  'flash-led-started': DeviceIdNotice;
  'ble-debug-log': BleDebugLogEntry;
  'update-download-progress': UpdateDownloadProgress;
  'download-failed': DownloadFailure;
}

export type CoreEventName = keyof CoreEvents;
export type CoreEventHandler<E extends CoreEventName> = (payload: CoreEvents[E]) => void;

/** Subscribes to a core event; resolves to the function that ends the subscription. */
export async function listenEvent<E extends CoreEventName>(event: E, handler: CoreEventHandler<E>): Promise<Unlisten> {
  return requireBridge(`the ${event} event`).listen(event, (payload) => handler(payload as CoreEvents[E]));
}

function safeUnlisten(unlisten: Unlisten): void {
  try {
    unlisten();
  } catch {
    // The subscription is gone either way; its owner is going away and has nobody to tell.
  }
}

/**
 * The subscriptions of one owner (a panel, a running collection). Subscribing is asynchronous: a
 * subscription that completes after close() is ended at once, and no handler runs after close(),
 * so no handler outlives its owner.
 */
export class SubscriptionScope {
  private readonly unlistens: Unlisten[] = [];
  private closed = false;

  get isClosed(): boolean {
    return this.closed;
  }

  /** Resolves once the subscription is in place (or ended because the scope closed first); rejects when subscribing failed. */
  async listen<E extends CoreEventName>(event: E, handler: CoreEventHandler<E>): Promise<void> {
    if (this.closed) return;
    const unlisten = await listenEvent(event, (payload) => {
      if (!this.closed) handler(payload);
    });
    if (this.closed) safeUnlisten(unlisten);
    else this.unlistens.push(unlisten);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const unlisten of this.unlistens.splice(0)) safeUnlisten(unlisten);
  }
}

/**
 * Keeps one core-event subscription while `enabled`; the latest handler is always the one called.
 * A failure to subscribe goes to `onError` (ignored when none is given).
 */
export function useCoreEvent<E extends CoreEventName>(
  event: E,
  handler: CoreEventHandler<E>,
  enabled = true,
  onError?: (error: unknown) => void,
): void {
  const handlerRef = useRef(handler);
  const onErrorRef = useRef(onError);
  useEffect(() => {
    handlerRef.current = handler;
    onErrorRef.current = onError;
  });
  useEffect(() => {
    if (!enabled) return;
    const scope = new SubscriptionScope();
    scope.listen(event, (payload) => handlerRef.current(payload)).catch((error: unknown) => {
      if (!scope.isClosed) onErrorRef.current?.(error);
    });
    return () => scope.close();
  }, [event, enabled]);
}
