import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, type CommandAnswer } from '../../../test/collectorTestShell';
import { scriptedDialog, tEn } from '../update/testing';
import {
  clearCollectedData,
  clearLogs,
  exportLiveDatabase,
  factoryReset,
  idleFlags,
  toggleDemoPreview,
  toggleLog,
  type SettingsContext,
  type SettingsFlags,
} from './settingsActions';

afterEach(() => {
  delete window.__collector;
});

function context(confirmAnswers: boolean[] = [], desktop = true) {
  const dialog = scriptedDialog(confirmAnswers);
  const flags: SettingsFlags = idleFlags();
  const flagLog: string[] = [];
  const ctx: SettingsContext = {
    t: tEn,
    alert: dialog.alert,
    confirm: dialog.confirm,
    flags,
    setFlag: (flag, on) => {
      flags[flag] = on;
      flagLog.push(`${flag}=${on}`);
    },
    desktop,
  };
  return { ctx, shown: dialog.shown, flags, flagLog };
}

describe('log switch', () => {
  it.each([
    ['success shows the new value', { value: null }, { value: true }, false],
    ['failure shows what the core reads back', { reject: 'Permission denied (os error 13)' }, { value: false }, false],
    ['failure with a failing read keeps the old value', { reject: 'x' }, { reject: 'y' }, true],
    ['failure with a read that is not a boolean keeps the old value', { reject: 'x' }, { value: 'yes' }, true],
  ] as [string, CommandAnswer, CommandAnswer, boolean][])('%s', async (_name, set, get, shownAfter) => {
    const shell = installTestShell({ answers: { set_log_enabled: set, get_log_enabled: get } });
    const { ctx, flags } = context();
    expect(await toggleLog(ctx, true)).toBe(shownAfter);
    expect(shell.callsOf('set_log_enabled')).toEqual([{ enabled: false }]);
    expect(flags.logSwitch).toBe(false);
  });

  it('does nothing outside the desktop shell or while a change runs', async () => {
    const shell = installTestShell({ answers: { set_log_enabled: { value: null } } });
    expect(await toggleLog(context([], false).ctx, true)).toBe(true);
    const busy = context();
    busy.flags.logSwitch = true;
    expect(await toggleLog(busy.ctx, true)).toBe(true);
    expect(shell.calls).toEqual([]);
  });
});

describe('demo switch', () => {
  const asked =
    'confirm: Demo mode stops the running collection: no samples are recorded until you start it again. Turn on demo mode? [/]';
  it.each([
    ['turning on while idle does not ask', false, false, [], [], 1],
    ['turning off while collecting does not ask', true, true, [], [], 1],
    ['turning on while collecting asks; yes turns it on', false, true, [true], [asked], 1],
    ['turning on while collecting asks; no keeps collecting and demo off', false, true, [false], [asked], 0],
  ] as [string, boolean, boolean, boolean[], string[], number][])('%s', async (_name, demoOn, collecting, answers, shown, toggles) => {
    const { ctx, shown: seen } = context(answers);
    const toggle = vi.fn();
    await toggleDemoPreview(ctx, { demoOn: () => demoOn, collecting: () => collecting }, toggle);
    expect(seen).toEqual(shown);
    expect(toggle).toHaveBeenCalledTimes(toggles);
  });

  it('does not flip it back off when it came on while the question was showing', async () => {
    const { ctx } = context([true]);
    let demoOn = false;
    const toggle = vi.fn();
    const asking = toggleDemoPreview(ctx, { demoOn: () => demoOn, collecting: () => true }, toggle);
    demoOn = true;
    await asking;
    expect(toggle).not.toHaveBeenCalled();
  });
});

describe('factory reset', () => {
  it('sends the stop before the reset without waiting for it, forgets preferences and reloads', async () => {
    const shell = installTestShell({ answers: { ble_stop_scan: { pending: true }, factory_reset_application: { value: null } } });
    const { ctx, flags } = context([true]);
    const order: string[] = [];
    await factoryReset(ctx, {
      collecting: true,
      onStopCollecting: () => shell.invoke('ble_stop_scan').then(() => void order.push('stopped')),
      clearStoredPreferences: () => order.push('preferences'),
      reload: () => order.push('reload'),
    });
    expect(shell.calls.map((c) => c.cmd)).toEqual(['ble_stop_scan', 'factory_reset_application']);
    expect(order).toEqual(['preferences', 'reload']);
    // Kept until the reload replaces the page.
    expect(flags.reset).toBe(true);
  });

  it('reloads even when the stop fails', async () => {
    installTestShell({ answers: { factory_reset_application: { value: null } } });
    const { ctx } = context([true]);
    const reload = vi.fn();
    await factoryReset(ctx, {
      collecting: true,
      onStopCollecting: () => Promise.reject(new Error('stop failed')),
      clearStoredPreferences: () => {},
      reload,
    });
    expect(reload).toHaveBeenCalledOnce();
  });

  it('reports a failed reset and clears its flag; declining does nothing', async () => {
    const shell = installTestShell({ answers: { factory_reset_application: { reject: 'database is locked' } } });
    const failed = context([true]);
    const hooks = { collecting: false, onStopCollecting: vi.fn(), clearStoredPreferences: vi.fn(), reload: vi.fn() };
    await factoryReset(failed.ctx, hooks);
    expect(failed.shown.at(-1)).toBe('alert: Reset failed: database is locked');
    expect(failed.flagLog).toEqual(['reset=true', 'reset=false']);
    expect(hooks.reload).not.toHaveBeenCalled();
    expect(hooks.onStopCollecting).not.toHaveBeenCalled();

    await factoryReset(context([false]).ctx, hooks);
    expect(shell.callsOf('factory_reset_application')).toHaveLength(1);
  });

  it('is refused outside the desktop shell and while a clear runs', async () => {
    const shell = installTestShell();
    const outside = context([], false);
    const hooks = { collecting: false, onStopCollecting: vi.fn(), clearStoredPreferences: vi.fn(), reload: vi.fn() };
    await factoryReset(outside.ctx, hooks);
    expect(outside.shown).toEqual(['alert: This action is only available in the desktop app.']);
    const clearing = context([true]);
    clearing.flags.clear = true;
    await factoryReset(clearing.ctx, hooks);
    expect(clearing.shown).toEqual([]);
    expect(shell.calls).toEqual([]);
  });
});

describe('clear data', () => {
  it('asks, clears the live samples and hands over to the page shell', async () => {
    const shell = installTestShell({ answers: { clear_all_devices: { value: 12 } } });
    const { ctx, shown, flagLog } = context([true]);
    const after = vi.fn();
    await clearCollectedData(ctx, false, vi.fn(), after);
    expect(shown[0]).toMatch(/^confirm: Delete all sampled rows/);
    expect(shell.callsOf('clear_all_devices')).toHaveLength(1);
    expect(after).toHaveBeenCalledOnce();
    expect(flagLog).toEqual(['clear=true', 'clear=false']);
  });

  it('refuses in demo mode, reports a failure, and does nothing when declined', async () => {
    const shell = installTestShell({ answers: { clear_all_devices: { reject: 'disk I/O error' } } });
    const blocked = vi.fn(async () => {});
    const after = vi.fn();
    await clearCollectedData(context([true]).ctx, true, blocked, after);
    expect(blocked).toHaveBeenCalledOnce();
    expect(shell.calls).toEqual([]);

    await clearCollectedData(context([false]).ctx, false, blocked, after);
    expect(shell.calls).toEqual([]);

    const failing = context([true]);
    await clearCollectedData(failing.ctx, false, blocked, after);
    expect(failing.shown.at(-1)).toBe('alert: Clear failed: disk I/O error');
    expect(after).not.toHaveBeenCalled();
  });
});

describe('export and log clearing', () => {
  it.each([
    ['a saved path', { value: '/home/u/collector.db' } as CommandAnswer, ['alert: Database exported successfully.\n/home/u/collector.db']],
    ['a cancelled save dialog', { value: null } as CommandAnswer, []],
    ['a failure', { reject: 'unable to open database file' } as CommandAnswer, ['alert: Database export failed: unable to open database file']],
  ])('export with %s', async (_name, answer, shown) => {
    installTestShell({ answers: { export_live_database_save_as: answer } });
    const c = context();
    await exportLiveDatabase(c.ctx);
    expect(c.shown).toEqual(shown);
    expect(c.flags.export).toBe(false);
  });

  it('clearing logs says how many files went, and nothing when it fails', async () => {
    const shell = installTestShell({ answers: { clear_log_files: { value: 0 } } });
    const ok = context([true]);
    await clearLogs(ok.ctx);
    expect(ok.shown).toEqual(['confirm: Delete all log files? This cannot be undone. [/]', 'alert: Cleared 0 log file(s).']);
    shell.answer('clear_log_files', { reject: 'x' });
    const failing = context([true]);
    await clearLogs(failing.ctx);
    expect(failing.shown).toHaveLength(1);
  });
});
