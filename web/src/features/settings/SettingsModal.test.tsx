import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell } from '../../../test/collectorTestShell';
import { I18nProvider } from '../../i18n';
import { AppDialogProvider, UpdateDownloadProvider } from '../../ui';
import { useInteractiveUpdateCheck } from '../update';
import { SettingsButton } from './SettingsButton';
import type { SettingsButtonProps } from './SettingsModal';

// The settings with the update flow's check, as the page shell hands it over.
type ShellProps = Omit<SettingsButtonProps, 'onCheckForUpdates'>;
function SettingsWithUpdateCheck(props: ShellProps) {
  return <SettingsButton {...props} onCheckForUpdates={useInteractiveUpdateCheck()} />;
}

// Generous: the machine may be busy; a pass comes as soon as the condition holds.
const WAIT = { timeout: 15_000 };

const baseProps = (over: Partial<ShellProps> = {}): ShellProps => ({
  demoPresentationMode: false,
  demoPreviewOpen: false,
  demoPreviewBusy: false,
  collecting: false,
  onStopCollecting: vi.fn(),
  onAfterLiveClear: vi.fn(),
  ...over,
});

function mount(props: ShellProps) {
  render(
    <I18nProvider>
      <AppDialogProvider>
        <UpdateDownloadProvider>
          <SettingsWithUpdateCheck {...props} />
        </UpdateDownloadProvider>
      </AppDialogProvider>
    </I18nProvider>,
  );
  act(() => screen.getByTestId('settings-button').click());
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const logSwitch = () => screen.getByRole('switch') as HTMLButtonElement;
const settingsOpen = () => screen.queryByRole('dialog', { name: 'Settings' }) !== null;
const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
const dialogText = () => screen.queryByTestId('app-dialog')?.textContent ?? null;

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.__collector;
});

describe('outside the desktop shell', () => {
  it('has no demo section, a disabled log switch that shows on, and refuses the core actions', async () => {
    mount(baseProps({ demoPresentationMode: true }));
    expect(screen.queryByTestId('settings-demo')).toBeNull();
    expect(logSwitch().getAttribute('aria-checked')).toBe('true');
    expect(logSwitch().disabled).toBe(true);
    expect(button('Open log folder').disabled).toBe(true);
    expect(button('Clear logs').disabled).toBe(true);
    expect(button('Clear data').disabled).toBe(true);
    expect(screen.getByTestId('settings-data').textContent).toContain('Delete all records from the demo database.');

    act(() => button('Check for updates').click());
    await vi.waitFor(() => expect(dialogText()).toContain('Update check is only available in the desktop app.'), WAIT);
    act(() => button('OK').click());
    act(() => button('Export database').click());
    await vi.waitFor(() => expect(dialogText()).toContain('This action is only available in the desktop app.'), WAIT);
  });
});

describe('inside the desktop shell', () => {
  it('reads the log switch at each opening and shows the core value after a failed change', async () => {
    const shell = installTestShell({
      answers: { get_log_enabled: { value: false }, set_log_enabled: { reject: 'Permission denied (os error 13)' } },
    });
    mount(baseProps({ onToggleDemoPreview: vi.fn() }));
    await vi.waitFor(() => expect(logSwitch().getAttribute('aria-checked')).toBe('false'), WAIT);
    expect(screen.getByTestId('settings-demo')).toBeTruthy();

    shell.answer('get_log_enabled', { value: true });
    act(() => logSwitch().click());
    expect(shell.callsOf('set_log_enabled')).toEqual([{ enabled: true }]);
    await vi.waitFor(() => expect(logSwitch().getAttribute('aria-checked')).toBe('true'), WAIT);
    expect(shell.callsOf('get_log_enabled')).toHaveLength(2);
  });

  it('in demo mode disables clearing but keeps export', () => {
    installTestShell({ answers: { get_log_enabled: { value: true } } });
    mount(baseProps({ demoPresentationMode: true, demoPreviewOpen: true, onToggleDemoPreview: vi.fn() }));
    expect(button('Clear data').disabled).toBe(true);
    expect(button('Export database').disabled).toBe(false);
    expect(button('Exit demo').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('settings-demo').textContent).toContain('Previewing demo data.');
  });

  it('Escape answers a showing confirmation first; a second Escape closes the settings', async () => {
    const shell = installTestShell({ answers: { get_log_enabled: { value: true }, clear_all_devices: { value: 0 } } });
    const props = baseProps();
    mount(props);
    act(() => button('Clear data').click());
    await vi.waitFor(() => expect(dialogText()).toContain('Delete all sampled rows'), WAIT);
    expect(button('Clearing…').disabled).toBe(true);
    escape();
    await vi.waitFor(() => expect(dialogText()).toBeNull(), WAIT);
    expect(settingsOpen()).toBe(true);
    expect(shell.callsOf('clear_all_devices')).toHaveLength(0);
    expect(props.onAfterLiveClear).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(button('Clear data').disabled).toBe(false), WAIT);
    escape();
    expect(settingsOpen()).toBe(false);
  });

  it('closes on a press on the backdrop, not on the box', () => {
    installTestShell({ answers: { get_log_enabled: { value: true } } });
    mount(baseProps());
    fireEvent.mouseDown(screen.getByRole('dialog', { name: 'Settings' }));
    expect(settingsOpen()).toBe(true);
    fireEvent.mouseDown(screen.getByTestId('settings-backdrop'));
    expect(settingsOpen()).toBe(false);
  });

  it('runs the update check from its button with every outcome reported', async () => {
    const shell = installTestShell({
      answers: { get_log_enabled: { value: true }, fetch_remote_update_config: { pending: true } },
    });
    mount(baseProps());
    act(() => button('Check for updates').click());
    expect(button('Checking…').disabled).toBe(true);
    expect(button('Export database').disabled).toBe(true);
    expect(button('Reset application').disabled).toBe(true);
    act(() => button('Checking…').click());
    expect(shell.callsOf('fetch_remote_update_config')).toHaveLength(1);
    act(() => void shell.resolvePending('fetch_remote_update_config', { version: '0.1.5', downloadUrl: 'https://u.example/a.exe' }));
    await vi.waitFor(() => expect(dialogText()).toContain('You are on the latest version (0.1.5).'), WAIT);
  });
});
