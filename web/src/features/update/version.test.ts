import { describe, expect, it } from 'vitest';
import { isNewerVersion, parseVersionParts, pickUpdateNotes, readUpdateOffer } from './version';

describe('parseVersionParts', () => {
  it.each([
    ['0.1.5', [0, 1, 5]],
    ['  v1.2.10 ', [1, 2, 10]],
    ['V3', [3]],
    ['vv1', [0]],
    ['', [0]],
    ['  v ', [0]],
    ['1.3.0-beta', [1, 3, 0]],
    ['1.x', [1, 0]],
    ['1..2', [1, 0, 2]],
    ['0.1.5-rc1', [0, 1, 5]],
    ['-1.2', [0, 2]],
  ])('%j → %j', (text, parts) => {
    expect(parseVersionParts(text)).toEqual(parts);
  });
});

describe('isNewerVersion', () => {
  it.each([
    ['v1.2.10', '1.2.9', true],
    ['1.2.9', 'v1.2.10', false],
    ['1.2', '1.2.0', false],
    ['1.2.0.1', '1.2', true],
    ['1.3.0-beta', '1.3.0', false],
    ['2', '1.9.9', true],
    ['1.x', '1.0', false],
    ['0.1.5', '0.1.5', false],
    ['v0.1.10', '0.1.9', true],
    ['0.1.5-rc1', '0.1.5', false],
    ['0.1.6', '0.1.5', true],
    ['', '0.0.0', false],
  ])('%j newer than %j: %s', (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });
});

describe('pickUpdateNotes', () => {
  it.each([
    ['English without notesEn takes the Chinese notes', { notesZh: ' 修复 ', notes: 'generic' }, 'en', '\n\n修复'],
    ['English with its own notes', { notesEn: 'Fixes', notesZh: '修复' }, 'en', '\n\nFixes'],
    ['English never falls back to generic notes first', { notes: 'generic', notesEn: '' }, 'en', '\n\ngeneric'],
    ['Chinese with empty notesZh takes the generic notes', { notesZh: '  ', notes: 'generic', notesEn: 'Fixes' }, 'zh', '\n\ngeneric'],
    ['Chinese with nothing of its own takes English', { notesEn: 'Fixes' }, 'zh', '\n\nFixes'],
    ['no notes at all', { version: '1' }, 'en', ''],
    ['notes that are not text', { notes: 5, notesEn: ['x'] }, 'en', ''],
    ['a record that is not an object', null, 'zh', ''],
  ] as const)('%s', (_name, config, locale, expected) => {
    expect(pickUpdateNotes(config, locale)).toBe(expected);
  });
});

describe('readUpdateOffer', () => {
  it.each([
    ['a valid record, trimmed', { version: ' 0.2.0 ', downloadUrl: ' https://u.example/a.exe ', forceUpdate: true }, { remote: '0.2.0', url: 'https://u.example/a.exe', mandatory: true }],
    ['forceUpdate only when exactly true', { version: '1', downloadUrl: 'https://u/a', forceUpdate: 'true' }, { remote: '1', url: 'https://u/a', mandatory: false }],
    ['empty version', { version: '  ', downloadUrl: 'https://u/a' }, null],
    ['scheme in capitals', { version: '1', downloadUrl: 'HTTPS://u/a' }, null],
    ['plain http', { version: '1', downloadUrl: 'http://u/a' }, null],
    ['no address', { version: '1' }, null],
    ['not a record', 'oops', null],
  ])('%s', (_name, config, expected) => {
    expect(readUpdateOffer(config)).toEqual(expected);
  });
});
