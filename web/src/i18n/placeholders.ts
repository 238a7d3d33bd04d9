// Values for {name} placeholders. null and undefined count as missing.
export type PlaceholderValues = Readonly<Record<string, string | number | boolean | null | undefined>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Fills the {name} placeholders of a text. Without values the text comes back unchanged. With
 * values, each placeholder whose value is present and not null becomes the value's text form (12
 * gives "12", "" removes the placeholder); the others stay as written, braces included.
 *
 * One pass over the template: a value that itself holds braces or "$&" (core error texts can hold
 * anything) is inserted literally and never filled again.
 */
export function fillPlaceholders(text: string, values?: PlaceholderValues): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    return value === null || value === undefined ? whole : String(value);
  });
}
