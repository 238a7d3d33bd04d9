import { act, cleanup, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell } from '../../../test/collectorTestShell';
import { I18nProvider } from '../../i18n';
import { AppDialogProvider, UpdateDownloadProvider } from '../../ui';
import { exitDesktopApp } from './updateFlow';
import { useBackgroundUpdatePoller } from './useBackgroundUpdatePoller';
import { useStartupUpdateCheck } from './useStartupUpdateCheck';

const wrapper = ({ children }: { children: ReactNode }) => (
  <I18nProvider>
    <AppDialogProvider>
      <UpdateDownloadProvider>{children}</UpdateDownloadProvider>
    </AppDialogProvider>
  </I18nProvider>
);

function useShellStart() {
  useStartupUpdateCheck();
  useBackgroundUpdatePoller(() => {});
}

let info: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  info = vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__collector;
});

describe('the start-up check and the poller', () => {
  it('do nothing outside the desktop shell, where exitDesktopApp does nothing either', async () => {
    renderHook(useShellStart, { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(2 * 1_800_000));
    expect(info).not.toHaveBeenCalled();
    await expect(exitDesktopApp()).resolves.toBeUndefined();
  });

  it('check once per page load in the shell, and the poller stops with its owner', async () => {
    const shell = installTestShell({ answers: { fetch_remote_update_config: { value: { version: '0.1.5', downloadUrl: 'https://u/a' } } } });
    const { rerender, unmount } = renderHook(useShellStart, { wrapper });
    rerender();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(shell.callsOf('fetch_remote_update_config')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(shell.callsOf('fetch_remote_update_config')).toHaveLength(2);
    unmount();
    expect(info).toHaveBeenLastCalledWith('[BgUpdate]', 'poller stopped');
    await act(() => vi.advanceTimersByTimeAsync(1_800_000));
    expect(shell.callsOf('fetch_remote_update_config')).toHaveLength(2);
  });
});
