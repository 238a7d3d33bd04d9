import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestShell } from '../../test/collectorTestShell';
import { SubscriptionScope, useCoreEvent } from './events';

afterEach(() => {
  cleanup();
  delete window.__collector;
});

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('SubscriptionScope', () => {
  it('delivers payloads until closed, then removes its listeners', async () => {
    const shell = installTestShell();
    const scope = new SubscriptionScope();
    const seen: string[] = [];
    await scope.listen('device-name-updated', (p) => seen.push(p.name));
    await scope.listen('device-init-ready', (p) => seen.push(`ready ${p.deviceId}`));
    shell.emit('device-name-updated', { deviceId: 'A', name: 'Wheel 1' });
    shell.emit('device-init-ready', { deviceId: 'A', name: '' });
    scope.close();
    shell.emit('device-name-updated', { deviceId: 'A', name: 'late' });
    expect(seen).toEqual(['Wheel 1', 'ready A']);
    expect(shell.listenerCount('device-name-updated') + shell.listenerCount('device-init-ready')).toBe(0);
  });

  it('ends a subscription that completes after its owner went away', async () => {
    const shell = installTestShell();
    shell.holdListens();
    const scope = new SubscriptionScope();
    const handler = vi.fn();
    const subscribed = scope.listen('pelmora-device', handler);
    scope.close();
    shell.releaseListens();
    await subscribed;
    expect(shell.listenerCount('pelmora-device')).toBe(0);
    shell.emit('pelmora-device', { id: 'A' });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('useCoreEvent', () => {
  it('leaves no listener behind when its owner goes before the subscription completes', async () => {
    const shell = installTestShell();
    shell.holdListens();
    const { unmount } = renderHook(() => useCoreEvent('pelmora-device', () => {}));
    unmount();
    shell.releaseListens();
    await flush();
    expect(shell.listenerCount('pelmora-device')).toBe(0);
  });

  it('subscribes only while enabled and always calls the latest handler', async () => {
    const shell = installTestShell();
    const seen: string[] = [];
    const { rerender } = renderHook(({ enabled, tag }) => useCoreEvent('flash-led-started', (p) => seen.push(`${tag} ${p.deviceId}`), enabled), {
      initialProps: { enabled: false, tag: 'a' },
    });
    await flush();
    expect(shell.listenerCount('flash-led-started')).toBe(0);
    rerender({ enabled: true, tag: 'a' });
    await flush();
    rerender({ enabled: true, tag: 'b' });
    shell.emit('flash-led-started', { deviceId: 'X' });
    expect(seen).toEqual(['b X']);
    expect(shell.listenerCount('flash-led-started')).toBe(1);
    rerender({ enabled: false, tag: 'b' });
    expect(shell.listenerCount('flash-led-started')).toBe(0);
  });

  it('reports a failed subscription to its owner', async () => {
    const shell = installTestShell();
    shell.failListens('listen refused');
    const onError = vi.fn();
    renderHook(() => useCoreEvent('ble-debug-log', () => {}, true, onError));
    await flush();
    expect(onError).toHaveBeenCalledWith('listen refused');
  });
});
