import { act, cleanup, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider, useI18n } from './I18nProvider';
import { LOCALE_STORAGE_KEY, parseLocale, readStoredLocale } from './locale';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});
beforeEach(() => {
  localStorage.clear();
  document.documentElement.lang = 'zh-CN';
});

function Probe() {
  const { t, setLocale, locale } = useI18n();
  return (
    <>
      <span data-testid="text">{t('collect.start')}</span>
      <button onClick={() => setLocale(locale === 'zh' ? 'en' : 'zh')}>switch</button>
    </>
  );
}

describe('locale', () => {
  it.each([
    ['zh', 'zh'],
    ['en', 'en'],
    ['ZH', 'en'],
    ['zh-CN', 'en'],
    [' zh', 'en'],
    ['', 'en'],
    [null, 'en'],
    [undefined, 'en'],
  ])('parses %j as %s', (stored, expected) => {
    expect(parseLocale(stored)).toBe(expected);
  });

  it('falls back to English when the storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(readStoredLocale()).toBe('en');
  });
});

describe('I18nProvider', () => {
  it('starts in English with the document language set', () => {
    render(<I18nProvider><Probe /></I18nProvider>);
    expect(screen.getByTestId('text').textContent).toBe('Start collection');
    expect(document.documentElement.lang).toBe('en');
  });

  it('starts from the stored choice and switches every text, the storage and the document language', () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, 'zh');
    render(<I18nProvider><Probe /></I18nProvider>);
    expect(screen.getByTestId('text').textContent).toBe('开始采集');
    expect(document.documentElement.lang).toBe('zh-CN');

    act(() => screen.getByText('switch').click());
    expect(screen.getByTestId('text').textContent).toBe('Start collection');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });

  it('still switches for the page lifetime when the storage refuses writes', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    render(<I18nProvider><Probe /></I18nProvider>);
    act(() => screen.getByText('switch').click());
    expect(screen.getByTestId('text').textContent).toBe('开始采集');
    expect(document.documentElement.lang).toBe('zh-CN');
  });

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useI18n())).toThrow('useI18n must be used within I18nProvider');
  });
});
