export { dictionaries, lookupText, type TextKey } from './dictionary';
export { I18nProvider, useI18n, type I18nValue, type Translate } from './I18nProvider';
export {
  DEFAULT_LOCALE,
  LOCALE_STORAGE_KEY,
  applyDocumentLanguage,
  documentLanguage,
  parseLocale,
  readStoredLocale,
  storeLocale,
  type Locale,
} from './locale';
export { fillPlaceholders, type PlaceholderValues } from './placeholders';
