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

  it('is taken before capture handlers the page registered earlier, and so is every other key', async () => {
    const pageCapture = vi.fn();
    function PagePanel() {
      useEffect(() => {
        window.addEventListener('keydown', pageCapture, true);
        return () => window.removeEventListener('keydown', pageCapture, true);
      }, []);
      return <input aria-label="page field" />;
    }
    renderDialogs(<PagePanel />);
    let answer!: Promise<boolean>;
    act(() => {
      answer = dialog.confirm('sure?');
    });
    const press = (key: string) => act(() => void screen.getByRole('button', { name: 'OK' }).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    press('a');
    press('Enter');
    press('Escape');
    await expect(answer).resolves.toBe(false);
    expect(pageCapture).not.toHaveBeenCalled();
    pressEscape();
    expect(pageCapture).toHaveBeenCalledTimes(1);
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

describe('focus while a dialog shows', () => {
  const tab = (shiftKey = false) =>
    act(() => void (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true })));

  it('Tab and Shift+Tab walk the dialog buttons round, never out to the page', () => {
    renderDialogs(<button type="button">page button</button>);
    act(() => void dialog.confirm('sure?'));
    const [cancel, ok] = [screen.getByRole('button', { name: 'Cancel' }), screen.getByRole('button', { name: 'OK' })];
    act(() => ok.focus());
    tab();
    expect(document.activeElement).toBe(cancel);
    tab();
    expect(document.activeElement).toBe(ok);
    tab(true);
    expect(document.activeElement).toBe(cancel);
    tab(true);
    expect(document.activeElement).toBe(ok);
  });

  it('focus moved to the page behind comes back into the dialog', () => {
    renderDialogs(<button type="button">page button</button>);
    act(() => void dialog.alert('note'));
    act(() => screen.getByRole('button', { name: 'page button' }).focus());
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'OK' }));
  });

  it('gives the focus back to the page element that had it once the last queued dialog closes', () => {
    vi.useFakeTimers();
    renderDialogs(<button type="button">page button</button>);
    const pageButton = screen.getByRole('button', { name: 'page button' });
    act(() => pageButton.focus());
    act(() => {
      void dialog.alert('first');
      void dialog.confirm('second');
    });
    act(() => vi.advanceTimersByTime(50));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'OK' }));
    click('OK');
    act(() => vi.advanceTimersByTime(50));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'OK' }));
    pressEscape();
    expect(shown()).toBeNull();
    expect(document.activeElement).toBe(pageButton);
  });

  it('leaves keys and focus of a layer above the dialogs alone', () => {
    const upperKeys = vi.fn();
    renderDialogs(
      <div data-above-dialogs="" onKeyDown={upperKeys}>
        <button type="button">upper</button>
      </div>,
    );
    act(() => void dialog.alert('note'));
    const upper = screen.getByRole('button', { name: 'upper' });
    act(() => upper.focus());
    expect(document.activeElement).toBe(upper);
    act(() => void upper.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(upperKeys).toHaveBeenCalledTimes(1);
    expect(shown()).not.toBeNull();
  });
});

it('refuses use outside the provider', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => renderHook(() => useAppDialog())).toThrow('useAppDialog must be used within AppDialogProvider');
});
