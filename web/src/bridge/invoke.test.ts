import { afterEach, describe, expect, it } from 'vitest';
import { installTestShell } from '../../test/collectorTestShell';
import { listenEvent } from './events';
import { errorText, getAppVersion, invokeCommand, isDesktopShell } from './invoke';

afterEach(() => {
  delete window.__collector;
});

describe('outside the desktop shell', () => {
  it('is not the shell, and every call and subscription rejects with an engine error text', async () => {
    expect(isDesktopShell()).toBe(false);
    const failures = await Promise.all([
      invokeCommand('get_device_table_rows').catch(errorText),
      invokeCommand('set_log_enabled', { enabled: true }).catch(errorText),
      getAppVersion().catch(errorText),
      listenEvent('pelmora-device', () => {}).catch(errorText),
    ]);
    for (const text of failures) expect(text).toMatch(/^TypeError: window\.__collector is undefined: .+ needs the desktop app$/);
    expect(failures[0]).toContain('get_device_table_rows');
  });
});

describe('inside the desktop shell', () => {
  it('sends the command name with its argument object, {} when it takes none', async () => {
    const shell = installTestShell({
      answers: { ble_stop_scan: { value: null }, ble_set_device_name: { fn: (args) => `renamed ${String(args.name)}` } },
    });
    expect(isDesktopShell()).toBe(true);
    await expect(invokeCommand('ble_stop_scan')).resolves.toBeNull();
    await expect(invokeCommand('ble_set_device_name', { deviceId: 'AA:BB', name: 'Wheel' })).resolves.toBe('renamed Wheel');
    expect(shell.calls).toEqual([
      { cmd: 'ble_stop_scan', args: {} },
      { cmd: 'ble_set_device_name', args: { deviceId: 'AA:BB', name: 'Wheel' } },
    ]);
  });

  it('rejects with the core text unchanged', async () => {
    installTestShell({ answers: { hide_device_from_list: { reject: 'device id is empty' } } });
    const failure = await invokeCommand('hide_device_from_list', { deviceId: ' ' }).catch(errorText);
    expect(failure).toBe('device id is empty');
  });

  it('answers commands in whatever order they finish', async () => {
    const shell = installTestShell({ answers: { get_device_table_rows: { pending: true }, list_hidden_device_ids: { value: ['X'] } } });
    const order: string[] = [];
    const rows = invokeCommand('get_device_table_rows').then(() => order.push('rows'));
    const hidden = invokeCommand('list_hidden_device_ids').then(() => order.push('hidden'));
    await hidden;
    shell.resolvePending('get_device_table_rows', []);
    await rows;
    expect(order).toEqual(['hidden', 'rows']);
  });
});

describe('errorText', () => {
  it.each([
    ['a core text', '蓝牙不可用', '蓝牙不可用'],
    ['an engine error', new TypeError('x is not a function'), 'TypeError: x is not a function'],
    ['a plain Error', new Error('boom'), 'Error: boom'],
    ['a value without text form', Object.create(null) as object, '[object Object]'],
  ])('%s', (_name, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});
