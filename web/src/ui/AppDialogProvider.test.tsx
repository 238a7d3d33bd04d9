import { act, cleanup, render, renderHook, screen } from '@testing-library/react';
import { useEffect, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider, useI18n, type Translate } from '../i18n';
import { alertDemoBlocked } from './alertDemoBlocked';
import { AppDialogProvider, useAppDialog, type AppDialog } from './AppDialogProvider';

let dialog: AppDialog;
let setZh: () => void;
let t: Translate;

function Capture() {
  const d = useAppDialog();
  const i18n = useI18n();
  useEffect(() => {
    dialog = d;
    t = i18n.t;
    setZh = () => i18n.setLocale('zh');
  });
  return null;
}

function renderDialogs(children?: ReactNode) {
  return render(
    <I18nProvider>
      <AppDialogProvider>
        <Capture />
        {children}
      </AppDialogProvider>
    </I18nProvider>,
  );
}

const shown = () => screen.queryByTestId('app-dialog');
const buttons = () => [...(shown()?.querySelectorAll('button') ?? [])].map((b) => b.textContent);
const click = (label: string) => act(() => screen.getByRole('button', { name: label }).click());
const pressEscape = () => act(() => void document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('dialog queue', () => {
  it('shows requests one at a time, first in first out, answering each caller on its own close', async () => {
    renderDialogs();
    const settled: string[] = [];
    let first!: Promise<void>;
    let second!: Promise<void>;
    act(() => {
      first = dialog.alert('first').then(() => void settled.push('first'));
      second = dialog.confirm('second\nline two').then((ok) => void settled.push(`second ${ok}`));
    });
    expect(shown()?.textContent).toContain('first');
    expect(buttons()).toEqual(['OK']);

    click('OK');
    await first;
    expect(settled).toEqual(['first']);
    expect(screen.getByText(/second/).textContent).toBe('second\nline two');
    expect(buttons()).toEqual(['Cancel', 'OK']);

    click('OK');
    await second;
    expect(settled).toEqual(['first', 'second true']);
    expect(shown()).toBeNull();
  });

  it('uses the caller labels of a confirmation and answers false on cancel', async () => {
    renderDialogs();
    let answer!: Promise<boolean>;
    act(() => {
      answer = dialog.confirm('Install?', { confirmText: 'Install', cancelText: 'Exit app' });
    });
    expect(buttons()).toEqual(['Exit app', 'Install']);
    click('Exit app');
    await expect(answer).resolves.toBe(false);
  });

  it('keeps a queued message in the language it was looked up in; default labels follow the switch', () => {
    renderDialogs();
    act(() => void dialog.confirm('Remove "Wheel"?'));
    act(() => setZh());
    expect(shown()?.textContent).toContain('Remove "Wheel"?');
    expect(buttons()).toEqual(['取消', '确定']);
  });

  it('focuses the main button 50 ms after showing', () => {
    vi.useFakeTimers();
    renderDialogs();
    act(() => void dialog.confirm('Continue?'));
    const ok = screen.getByRole('button', { name: 'OK' });
    act(() => vi.advanceTimersByTime(49));
    expect(document.activeElement).not.toBe(ok);
    act(() => vi.advanceTimersByTime(1));
    expect(document.activeElement).toBe(ok);
  });

  it('shows the demo refusal as an alert', async () => {
    renderDialogs();
    let refused!: Promise<void>;
    act(() => {
      refused = alertDemoBlocked(dialog, t);
    });
    expect(shown()?.textContent).toContain('Demo version only — this feature is unavailable.');
    click('OK');
    await refused;
  });
});

describe('Escape', () => {
  it.each([
    ['a confirmation answers false', (d: AppDialog) => d.confirm('sure?'), false],
    ['an alert is closed', (d: AppDialog) => d.alert('note'), undefined],
  ])('%s and goes no further', async (_name, open, expected) => {
    const pageHandler = vi.fn();
    window.addEventListener('keydown', pageHandler);
    renderDialogs();
    let answer!: Promise<unknown>;
    act(() => {
      answer = open(dialog);
    });
    pressEscape();
    await expect(answer).resolves.toBe(expected);
    expect(shown()).toBeNull();
    expect(pageHandler).not.toHaveBeenCalled();
    window.removeEventListener('keydown', pageHandler);
  });

  it('does nothing on a confirmation without a cancel button', () => {
    renderDialogs();
    act(() => void dialog.confirm('Update required', { hideCancel: true, confirmText: 'Install' }));
    expect(buttons()).toEqual(['Install']);
    pressEscape();
    expect(shown()).not.toBeNull();
  });

  it('reaches the page again once no dialog is shown', () => {
    const pageHandler = vi.fn();
    window.addEventListener('keydown', pageHandler);
    renderDialogs();
    pressEscape();
    expect(pageHandler).toHaveBeenCalledTimes(1);
    window.removeEventListener('keydown', pageHandler);
  });
});

it('refuses use outside the provider', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => renderHook(() => useAppDialog())).toThrow('useAppDialog must be used within AppDialogProvider');
});
