import { beforeEach, describe, expect, it } from 'vitest';
import { ID_HISTORY_STORAGE_KEY } from '../../shared/storageKeys';
import { clearIdFilterHistory, forgetIdFilter, matchingHistory, readIdHistory, rememberIdFilter } from './idHistory';

const stored = () => localStorage.getItem(ID_HISTORY_STORAGE_KEY);

beforeEach(() => localStorage.clear());

describe('reading the id history', () => {
  it.each([
    ['nothing stored', null, []],
    ['not JSON', '[oops', []],
    ['not an array', '{"a":1}', []],
    ['non-texts and blanks dropped, first five kept as stored', '[" AA ", 3, "", "  ", "b", "c", "d", "e", "f"]', [' AA ', 'b', 'c', 'd', 'e']],
  ])('%s', (_name, raw, expected) => {
    if (raw !== null) localStorage.setItem(ID_HISTORY_STORAGE_KEY, raw);
    expect(readIdHistory()).toEqual(expected);
  });

  it('reads nothing and writes nothing without a storage', () => {
    expect(readIdHistory(undefined)).toEqual([]);
    expect(rememberIdFilter('aa', undefined)).toEqual(['aa']);
  });
});

describe('remembering and forgetting', () => {
  it('puts the trimmed text first and replaces the same id written differently', () => {
    rememberIdFilter('AA:BB');
    rememberIdFilter('cc');
    expect(rememberIdFilter('  aabb ')).toEqual(['aabb', 'cc']);
    expect(JSON.parse(stored() ?? '')).toEqual(['aabb', 'cc']);
  });

  it('keeps five: a sixth distinct id drops the oldest', () => {
    for (const id of ['1', '2', '3', '4', '5', '6']) rememberIdFilter(id);
    expect(readIdHistory()).toEqual(['6', '5', '4', '3', '2']);
  });

  it('treats texts without hex digits as one entry', () => {
    rememberIdFilter('xyz');
    expect(rememberIdFilter('qq')).toEqual(['qq']);
  });

  it('ignores a blank text without writing', () => {
    expect(rememberIdFilter('   ')).toEqual([]);
    expect(stored()).toBeNull();
  });

  it('replaces a corrupt value at the next write', () => {
    localStorage.setItem(ID_HISTORY_STORAGE_KEY, 'garbage');
    expect(rememberIdFilter('ab')).toEqual(['ab']);
    expect(stored()).toBe('["ab"]');
  });

  it('forgets every entry of the same normal form; clearing writes the empty list', () => {
    rememberIdFilter('aa:bb');
    rememberIdFilter('cd');
    expect(forgetIdFilter('AABB')).toEqual(['cd']);
    clearIdFilterHistory();
    expect(stored()).toBe('[]');
  });
});

describe('the drop-down entries', () => {
  it.each([
    ['', ['AA:BB', 'cc:dd']],
    [' aa ', ['AA:BB']],
    ['zz', []],
  ])('for %j', (text, expected) => {
    expect(matchingHistory(['AA:BB', 'cc:dd'], text)).toEqual(expected);
  });
});
