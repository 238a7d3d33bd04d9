import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, type CollectorTestShell, type CommandAnswer } from '../../../test/collectorTestShell';
import { downloadInstallerWithProgress, isDownloadRunning } from './download';
import { progressRecorder, scriptedDialog, tEn } from './testing';
import { runForcedUpdatePrompt, runUpdateCheck } from './updateFlow';

// Generous: the machine may be busy; a pass comes as soon as the condition holds.
const WAIT = { timeout: 15_000 };

const URL_A = 'https://update.example/a.exe';
const offer = (version: string, forceUpdate = false, extra: object = {}) => ({
  value: { version, downloadUrl: URL_A, forceUpdate, notes: '', notesZh: '', notesEn: '', ...extra },
});

function shellWith(answers: Record<string, CommandAnswer>): CollectorTestShell {
  return installTestShell({
    answers: {
      download_update_installer: { value: '/state/installers/a.exe' },
      launch_update_installer: { value: null },
      exit_app: { value: null },
      ...answers,
    },
  });
}

async function check(answers: boolean[], options: { silent?: boolean; locale?: 'en' | 'zh' } = {}) {
  const dialog = scriptedDialog(answers);
  const progress = progressRecorder();
  await runUpdateCheck({
    locale: options.locale ?? 'en',
    t: tEn,
    ...dialog,
    setDownloadProgress: progress.set,
    silentWhenUpToDate: options.silent ?? false,
    silentOnFetchError: options.silent ?? false,
  });
  return { shown: dialog.shown, progress: progress.values };
}

const commands = (shell: CollectorTestShell) => shell.calls.map((c) => c.cmd);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__collector;
  vi.restoreAllMocks();
});

describe('runUpdateCheck outcomes', () => {
  it.each([
    ['same version, interactive', offer('0.1.5'), false, ['alert: You are on the latest version (0.1.5).']],
    ['same version, at start-up', offer('0.1.5'), true, []],
    ['fetch rejected', { reject: 'request failed: error sending request for url (https://update.example/)' }, false,
      ['alert: Could not check for updates: request failed: error sending request for url (https://update.example/)']],
    ['fetch rejected, at start-up', { reject: 'x' }, true, []],
    ['scheme in capitals', { value: { version: '9.0.0', downloadUrl: 'HTTPS://update.example/a.exe' } }, false,
      ['alert: Could not check for updates: Invalid update configuration']],
    ['plain http at start-up', { value: { version: '9.0.0', downloadUrl: 'http://update.example/a.exe' } }, true, []],
    ['a pre-release of the running version', offer('0.1.5-rc1'), false, ['alert: You are on the latest version (0.1.5).']],
  ] as [string, CommandAnswer, boolean, string[]][])('%s', async (_name, fetch, silent, shown) => {
    const shell = shellWith({ fetch_remote_update_config: fetch });
    expect((await check([], { silent })).shown).toEqual(shown);
    expect(commands(shell)).toEqual(['fetch_remote_update_config']);
  });

  it('offers a newer version with its notes, downloads with the bottom bar, installs and exits', async () => {
    const shell = shellWith({ fetch_remote_update_config: offer(' v0.1.10 ', false, { notesZh: '修复了一些问题' }) });
    const { shown, progress } = await check([true, true], { silent: true });
    expect(shown).toEqual([
      'confirm: A new version v0.1.10 is available (you have 0.1.5).\n\n修复了一些问题\n\nDownload the installer now? [Download/Later]',
      'confirm: Download complete. Open the installer now? [Install/Not now]',
    ]);
    expect(progress).toEqual(['-1', 'null']);
    expect(shell.calls.slice(1)).toEqual([
      { cmd: 'download_update_installer', args: { url: URL_A } },
      { cmd: 'launch_update_installer', args: { path: '/state/installers/a.exe' } },
      { cmd: 'exit_app', args: {} },
    ]);
  });

  it('ends the application when a mandatory update is declined, without downloading', async () => {
    const shell = shellWith({ fetch_remote_update_config: offer('0.2.0', true) });
    const { shown } = await check([false]);
    expect(shown).toEqual([
      'confirm: A required update 0.2.0 is available (you have 0.1.5).\n\nPlease download the installer to continue. [Download/Exit app]',
    ]);
    expect(commands(shell)).toEqual(['fetch_remote_update_config', 'exit_app']);
  });

  it('keeps running when an optional update is declined at either prompt', async () => {
    for (const answers of [[false], [true, false]]) {
      const shell = shellWith({ fetch_remote_update_config: offer('0.2.0') });
      await check(answers);
      expect(commands(shell)).not.toContain('exit_app');
      expect(commands(shell)).not.toContain('launch_update_installer');
    }
  });

  it('shows a mandatory download as the modal and exits after its failure', async () => {
    const shell = shellWith({
      fetch_remote_update_config: offer('0.2.0', true),
      download_update_installer: { reject: 'HTTP 404 Not Found' },
    });
    const { shown, progress } = await check([true]);
    expect(shown.at(-1)).toBe('alert: Download failed: HTTP 404 Not Found');
    expect(progress).toEqual(['-1 modal', 'null']);
    expect(commands(shell).at(-1)).toBe('exit_app');
  });

  it.each([
    [false, ['fetch_remote_update_config', 'download_update_installer', 'launch_update_installer']],
    [true, ['fetch_remote_update_config', 'download_update_installer', 'launch_update_installer', 'exit_app']],
  ])('a refused installer is reported; mandatory %s exits afterwards', async (mandatory, calls) => {
    const shell = shellWith({
      fetch_remote_update_config: offer('0.2.0', mandatory),
      launch_update_installer: { reject: 'installer signature check failed for /state/installers/a.exe' },
    });
    const { shown } = await check([true, true]);
    expect(shown.at(-1)).toBe('alert: Could not open the installer: installer signature check failed for /state/installers/a.exe');
    expect(commands(shell)).toEqual(calls);
  });
});

describe('downloadInstallerWithProgress', () => {
  it('shows every reported percent, -1 for an unknown size, and hides the display at the end', async () => {
    const shell = shellWith({ download_update_installer: { pending: true } });
    const progress = progressRecorder();
    const percents: (number | null)[] = [];
    const path = downloadInstallerWithProgress(URL_A, progress.set, false, (p) => percents.push(p));
    await vi.waitFor(() => expect(shell.callsOf('download_update_installer')).toHaveLength(1), WAIT);
    shell.emit('update-download-progress', { received: 10, total: null, percent: null });
    shell.emit('update-download-progress', { received: 40, total: 100, percent: 40 });
    shell.emit('update-download-progress', { received: 100, total: 100, percent: 100 });
    shell.resolvePending('download_update_installer', '/p/a.exe');
    await expect(path).resolves.toBe('/p/a.exe');
    expect(progress.values).toEqual(['-1', '-1', '40', '100', 'null']);
    expect(percents).toEqual([null, 40, 100]);
    expect(shell.listenerCount('update-download-progress')).toBe(0);
  });

  it('never runs a second download while one runs: the same address shares it, another waits', async () => {
    const shell = shellWith({ download_update_installer: { pending: true } });
    const bar = progressRecorder();
    const modal = progressRecorder();
    const first = downloadInstallerWithProgress(URL_A, bar.set, false);
    await vi.waitFor(() => expect(shell.callsOf('download_update_installer')).toHaveLength(1), WAIT);
    const joined = downloadInstallerWithProgress(URL_A, modal.set, true);
    const other = downloadInstallerWithProgress('https://update.example/b.exe', bar.set, false);
    await Promise.resolve();
    expect(shell.callsOf('download_update_installer')).toHaveLength(1);
    // The mandatory caller turned the running display into the modal.
    expect(bar.values).toEqual(['-1', '-1 modal']);

    shell.resolvePending('download_update_installer', '/p/a.exe');
    await expect(first).resolves.toBe('/p/a.exe');
    await expect(joined).resolves.toBe('/p/a.exe');
    await vi.waitFor(() => expect(shell.callsOf('download_update_installer')).toHaveLength(2), WAIT);
    expect(shell.callsOf('download_update_installer')[1]).toEqual({ url: 'https://update.example/b.exe' });
    expect(isDownloadRunning()).toBe(true);
    shell.rejectPending('download_update_installer', 'download URL is empty');
    await expect(other).rejects.toBe('download URL is empty');
    expect(isDownloadRunning()).toBe(false);
  });

  it('releases its claim when the bridge is missing, so the next download can start', async () => {
    const progress = progressRecorder();
    await expect(downloadInstallerWithProgress(URL_A, progress.set, false)).rejects.toThrow(TypeError);
    expect(isDownloadRunning()).toBe(false);
    expect(progress.values).toEqual(['null']);
  });
});

describe('runForcedUpdatePrompt', () => {
  it('names the running version, installs and exits', async () => {
    const shell = shellWith({});
    const dialog = scriptedDialog([true]);
    await runForcedUpdatePrompt('/p/a.exe', '0.2.0', { t: tEn, ...dialog });
    expect(dialog.shown).toEqual([
      'confirm: A required update 0.2.0 is available (you have 0.1.5).\n\nPlease download the installer to continue. [Install/Exit app]',
    ]);
    expect(commands(shell)).toEqual(['launch_update_installer', 'exit_app']);
  });

  it('exits without installing when declined', async () => {
    const shell = shellWith({});
    await runForcedUpdatePrompt('/p/a.exe', '0.2.0', { t: tEn, ...scriptedDialog([false]) });
    expect(commands(shell)).toEqual(['exit_app']);
  });

  it('reports a refused installer and keeps the application running', async () => {
    const shell = shellWith({ launch_update_installer: { reject: 'installer not found: /p/a.exe' } });
    const dialog = scriptedDialog([true]);
    await runForcedUpdatePrompt('/p/a.exe', '0.2.0', { t: tEn, ...dialog });
    expect(dialog.shown.at(-1)).toBe('alert: Could not open the installer: installer not found: /p/a.exe');
    expect(commands(shell)).toEqual(['launch_update_installer']);
  });
});
