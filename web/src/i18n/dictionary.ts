import { en, type TextKey } from './en';
import type { Locale } from './locale';
import { fillPlaceholders, type PlaceholderValues } from './placeholders';
import { zh } from './zh';

export type { TextKey };

export const dictionaries: Readonly<Record<Locale, Readonly<Record<TextKey, string>>>> = { en, zh };

/**
 * The text of a key in the given locale with its placeholders filled. For code outside the
 * locale provider (the error page); components use `t` from useI18n. No fallback between tables:
 * both hold every key.
 */
export function lookupText(locale: Locale, key: TextKey, values?: PlaceholderValues): string {
  return fillPlaceholders(dictionaries[locale][key], values);
}
