import { ID_HISTORY_STORAGE_KEY } from '../../shared/storageKeys';
import { normalizeIdText } from './logModel';

export const MAX_ID_HISTORY = 5;

function defaultStorage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

/** The remembered ids, most recent first. Anything unreadable or foreign counts as no history. */
export function readIdHistory(storage: Storage | undefined = defaultStorage()): string[] {
  let parsed: unknown;
  try {
    const raw = storage?.getItem(ID_HISTORY_STORAGE_KEY);
    if (raw == null) return [];
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((e): e is string => typeof e === 'string' && e.trim() !== '').slice(0, MAX_ID_HISTORY);
}

function writeIdHistory(list: readonly string[], storage: Storage | undefined): string[] {
  const kept = list.slice(0, MAX_ID_HISTORY);
  try {
    storage?.setItem(ID_HISTORY_STORAGE_KEY, JSON.stringify(kept));
  } catch {
    // A full or disabled storage only costs the history, never the filter.
  }
  return kept;
}

/** Puts the trimmed text first, replacing an entry that is the same id written differently. */
export function rememberIdFilter(text: string, storage: Storage | undefined = defaultStorage()): string[] {
  const current = readIdHistory(storage);
  const trimmed = text.trim();
  if (trimmed === '') return current;
  const key = normalizeIdText(trimmed);
  return writeIdHistory([trimmed, ...current.filter((e) => normalizeIdText(e) !== key)], storage);
}

export function forgetIdFilter(entry: string, storage: Storage | undefined = defaultStorage()): string[] {
  const key = normalizeIdText(entry);
  return writeIdHistory(readIdHistory(storage).filter((e) => normalizeIdText(e) !== key), storage);
}

export function clearIdFilterHistory(storage: Storage | undefined = defaultStorage()): string[] {
  return writeIdHistory([], storage);
}

/** The drop-down's entries for the field's text: those containing it, every one while it is blank. */
export function matchingHistory(history: readonly string[], text: string): string[] {
  const wanted = text.trim().toLowerCase();
  return wanted === '' ? [...history] : history.filter((e) => e.toLowerCase().includes(wanted));
}
