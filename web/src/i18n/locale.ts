export type Locale = 'en' | 'zh';

export const DEFAULT_LOCALE: Locale = 'en';

/** The one local-storage key that remembers the user's language. */
export const LOCALE_STORAGE_KEY = 'collector.locale';

/** Only the exact texts "zh" and "en" name a locale; anything else ("ZH", "zh-CN", null) is English. */
export function parseLocale(value: unknown): Locale {
  return value === 'zh' || value === 'en' ? value : DEFAULT_LOCALE;
}

function storage(): Storage | undefined {
  return typeof window === 'undefined' ? undefined : window.localStorage;
}

/** The stored locale; English when nothing usable is stored or the storage cannot be read. */
export function readStoredLocale(): Locale {
  try {
    return parseLocale(storage()?.getItem(LOCALE_STORAGE_KEY));
  } catch {
    return DEFAULT_LOCALE;
  }
}

/** Remembers the locale; when the storage refuses, the choice lasts only as long as the page. */
export function storeLocale(locale: Locale): void {
  try {
    storage()?.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // A full or disabled storage must not break the language switch.
  }
}

/** The document language attribute for a locale. */
export function documentLanguage(locale: Locale): string {
  return locale === 'zh' ? 'zh-CN' : 'en';
}

export function applyDocumentLanguage(locale: Locale): void {
  if (typeof document !== 'undefined') document.documentElement.lang = documentLanguage(locale);
}
