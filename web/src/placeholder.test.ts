import { describe, expect, it } from 'vitest';
import type { CollectorBridge } from './native';
import { readPlaceholderStatus } from './placeholder';

function bridge(over: Partial<CollectorBridge>): CollectorBridge {
  return {
    invoke: () => Promise.resolve(null),
    listen: () => Promise.resolve(() => {}),
    appVersion: () => Promise.resolve('0.1.5'),
    ...over,
  };
}

describe('readPlaceholderStatus', () => {
  it('reports a plain browser without calling anything', async () => {
    expect(await readPlaceholderStatus(undefined)).toEqual({
      shell: false,
      version: '—',
      probe: 'outside the desktop shell',
    });
  });

  it('shows the version and the answer of the probe command', async () => {
    const s = await readPlaceholderStatus(bridge({ invoke: () => Promise.resolve(true) }));
    expect(s).toEqual({ shell: true, version: '0.1.5', probe: 'get_log_enabled → true' });
  });

  it('turns a rejection (a plain string) into text', async () => {
    const s = await readPlaceholderStatus(bridge({ invoke: () => Promise.reject('Command nope not found') }));
    expect(s.probe).toBe('get_log_enabled failed: Command nope not found');
  });
});
