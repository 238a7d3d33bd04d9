import type { Locale } from '../../i18n';

/** The fields of the core's update record that the page reads; anything else in it is ignored. */
export interface RemoteUpdateConfig {
  version?: unknown;
  downloadUrl?: unknown;
  forceUpdate?: unknown;
  notes?: unknown;
  notesZh?: unknown;
  notesEn?: unknown;
}

/** An offer that passed the checks: the trimmed version and https address. */
export interface UpdateOffer {
  remote: string;
  url: string;
  mandatory: boolean;
}

/** "v1.2.10-rc1" → [1, 2, 10]; a piece without leading digits counts as 0, an empty text as [0]. */
export function parseVersionParts(version: string): number[] {
  let rest = version.trim();
  if (rest.startsWith('v') || rest.startsWith('V')) rest = rest.slice(1);
  if (rest === '') return [0];
  return rest.split('.').map((piece) => {
    const digits = /^\d+/.exec(piece);
    return digits ? Number(digits[0]) : 0;
  });
}

/** True when a is a newer version than b; missing trailing parts count as 0. */
export function isNewerVersion(a: string, b: string): boolean {
  const pa = parseVersionParts(a);
  const pb = parseVersionParts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

function asRecord(value: unknown): RemoteUpdateConfig {
  return typeof value === 'object' && value !== null ? (value as RemoteUpdateConfig) : {};
}

/**
 * The notes for the prompt's {notes}: empty, or two line feeds and the notes of the language, else
 * of the other one. Chinese falls back to the generic notes, English does not.
 */
export function pickUpdateNotes(config: unknown, locale: Locale): string {
  const record = asRecord(config);
  const generic = text(record.notes);
  const zh = text(record.notesZh) || generic;
  const en = text(record.notesEn);
  const chosen = (locale === 'zh' ? zh : en) || (locale === 'zh' ? en : zh);
  return chosen === '' ? '' : `\n\n${chosen}`;
}

/** The offer in a fetched record, or null when its version is empty or its address not https. */
export function readUpdateOffer(config: unknown): UpdateOffer | null {
  const record = asRecord(config);
  const remote = text(record.version);
  const url = text(record.downloadUrl);
  // Case-sensitive on purpose: the core writes the scheme in lower case, anything else is suspect.
  if (remote === '' || !url.startsWith('https://')) return null;
  return { remote, url, mandatory: record.forceUpdate === true };
}
