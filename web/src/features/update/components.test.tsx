import { act, cleanup, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestShell } from '../../../test/collectorTestShell';
import { I18nProvider } from '../../i18n';
import { UpdateDownloadProvider, useUpdateDownload, type UpdateDownloadState } from '../../ui';
import { UpdateDownloadOverlay } from '../../ui/UpdateDownloadOverlay';
import { UpdateReadyBanner } from './UpdateReadyBanner';

// Generous: the machine may be busy; a pass comes as soon as the condition holds.
const WAIT = { timeout: 15_000 };

afterEach(() => {
  cleanup();
  delete window.__collector;
});

const overlay = (progress: number | null, modal = false) =>
  render(
    <I18nProvider>
      <UpdateDownloadOverlay progress={progress} modal={modal} />
    </I18nProvider>,
  );

describe('UpdateDownloadOverlay', () => {
  it.each([
    [-1, null, 'indeterminate'],
    [0, '0', '0%'],
    [42.5, '42.5', '42.5%'],
    [150, '100', '100%'],
  ])('progress %s shows value %s', (progress, valuenow, fill) => {
    overlay(progress);
    const bar = screen.getByRole('progressbar', { name: 'Downloading update…' });
    expect(bar.getAttribute('aria-valuenow')).toBe(valuenow);
    if (fill === 'indeterminate') {
      expect(bar.querySelector('.update-download-bar-indeterminate')).not.toBeNull();
    } else {
      expect(screen.getByTestId('update-progress-fill').style.width).toBe(fill);
    }
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows nothing without a download, and a blocking modal without buttons for a mandatory one', () => {
    const { container } = overlay(null, true);
    expect(container.innerHTML).toBe('');
    cleanup();
    overlay(30, true);
    const dialog = screen.getByRole('dialog', { name: 'Downloading required update…' });
    expect(dialog.getAttribute('aria-busy')).toBe('true');
    expect(dialog.querySelectorAll('button')).toHaveLength(0);
    expect(screen.getByRole('progressbar', { name: 'Downloading required update…' }).getAttribute('aria-valuenow')).toBe('30');
  });
});

describe('UpdateReadyBanner', () => {
  let state: UpdateDownloadState;
  function Capture() {
    const s = useUpdateDownload();
    useEffect(() => {
      state = s;
    });
    return null;
  }
  const mount = () =>
    render(
      <I18nProvider>
        <UpdateDownloadProvider>
          <Capture />
          <UpdateReadyBanner />
        </UpdateDownloadProvider>
      </I18nProvider>,
    );

  it('offers a ready installer; Later hides it, Install starts it and exits', async () => {
    const shell = installTestShell({ answers: { launch_update_installer: { value: null }, exit_app: { value: null } } });
    mount();
    expect(screen.queryByRole('status')).toBeNull();
    act(() => state.setUpdateReady({ installerPath: '/p/a.exe', version: '0.2.0', forceUpdate: false }));
    expect(screen.getByRole('status').textContent).toContain('Update 0.2.0 is ready to install.');
    act(() => screen.getByRole('button', { name: 'Install now' }).click());
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toEqual(['launch_update_installer', 'exit_app']), WAIT);
    expect(shell.callsOf('launch_update_installer')).toEqual([{ path: '/p/a.exe' }]);
    act(() => screen.getByRole('button', { name: 'Later' }).click());
    expect(state.updateReady).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('starts one launch however often Install is clicked while it runs, and again only after it failed', async () => {
    const shell = installTestShell({ answers: { launch_update_installer: { pending: true }, exit_app: { value: null } } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    mount();
    const ready = { installerPath: '/p/a.exe', version: '0.2.0', forceUpdate: false };
    act(() => state.setUpdateReady(ready));
    const install = () => screen.getByRole<HTMLButtonElement>('button', { name: 'Install now' });
    act(() => install().click());
    expect(install().disabled).toBe(true);
    act(() => install().click());
    // Dismissed and offered again while the launch still runs: the new button joins it.
    act(() => screen.getByRole('button', { name: 'Later' }).click());
    act(() => state.setUpdateReady(ready));
    act(() => install().click());
    expect(shell.callsOf('launch_update_installer')).toHaveLength(1);

    await act(async () => {
      shell.rejectPending('launch_update_installer', 'launch installer failed: Exec format error (os error 8)');
    });
    await vi.waitFor(() => expect(install().disabled).toBe(false), WAIT);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['launch_update_installer']);

    act(() => install().click());
    await act(async () => {
      shell.resolvePending('launch_update_installer');
    });
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toEqual(['launch_update_installer', 'launch_update_installer', 'exit_app']), WAIT);
    // Started: the application is ending, and the button stays off.
    expect(install().disabled).toBe(true);
    warn.mockRestore();
  });

  it('stays hidden for a mandatory installer, which the forced-update prompt handles', () => {
    mount();
    act(() => state.setUpdateReady({ installerPath: '/p/a.exe', version: '0.2.0', forceUpdate: true }));
    expect(screen.queryByRole('status')).toBeNull();
  });
});
