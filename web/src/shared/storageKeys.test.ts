import { describe, expect, it } from 'vitest';
import { PAGE_STORAGE_KEYS } from './storageKeys';

// Every source file of the page, as text.
const sources = Object.entries(import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true }));

describe('the page storage keys', () => {
  it('lists every key the page writes to local storage, so that a factory reset forgets it', () => {
    const defined = new Map<string, string>();
    const written = new Set<string>();
    for (const [file, text] of sources) {
      for (const [, name, value] of text.matchAll(/export const (\w+_STORAGE_KEY) = '([^']+)'/g)) defined.set(name!, value!);
      for (const [, key] of text.matchAll(/\.setItem\(\s*([^,]+),/g)) written.add(`${key!.trim()} in ${file}`);
    }
    // Writes name their key by a constant, so the list below can be checked.
    const keys = [...written].map((write) => {
      const name = write.split(' in ')[0]!;
      expect(defined.has(name), write).toBe(true);
      return defined.get(name);
    });
    expect(keys.length).toBeGreaterThanOrEqual(2);
    expect([...new Set(keys)].sort()).toEqual([...PAGE_STORAGE_KEYS].sort());
    expect([...defined.values()].sort()).toEqual([...PAGE_STORAGE_KEYS].sort());
  });
});
