import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { lookupText, type TextKey } from './dictionary';
import { applyDocumentLanguage, readStoredLocale, storeLocale, type Locale } from './locale';
import type { PlaceholderValues } from './placeholders';

export type Translate = (key: TextKey, values?: PlaceholderValues) => string;

export interface I18nValue {
  locale: Locale;
  setLocale: (locale: Locale) => void;
  /** A new function after every locale change, so every text on screen follows the switch. */
  t: Translate;
}

const I18nContext = createContext<I18nValue | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  const [locale, setLocaleState] = useState<Locale>(readStoredLocale);

  // Layout effect: the document language is right before the first paint.
  useLayoutEffect(() => {
    applyDocumentLanguage(locale);
  }, [locale]);

  const setLocale = useCallback((next: Locale) => {
    setLocaleState(next);
    storeLocale(next);
    applyDocumentLanguage(next);
  }, []);

  const t = useCallback<Translate>((key, values) => lookupText(locale, key, values), [locale]);
  const value = useMemo(() => ({ locale, setLocale, t }), [locale, setLocale, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n must be used within I18nProvider');
  return value;
}
