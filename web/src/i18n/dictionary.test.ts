import { describe, expect, it } from 'vitest';
import { dictionaries, lookupText } from './dictionary';

const placeholderNames = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe('dictionary', () => {
  it('holds the same 262 keys in both languages, none empty', () => {
    const enKeys = Object.keys(dictionaries.en).sort();
    expect(enKeys).toHaveLength(262);
    expect(Object.keys(dictionaries.zh).sort()).toEqual(enKeys);
    for (const table of [dictionaries.en, dictionaries.zh]) {
      for (const [key, text] of Object.entries(table)) expect(text, key).not.toBe('');
    }
  });

  it('uses the same placeholders for a key in both languages', () => {
    for (const [key, text] of Object.entries(dictionaries.en)) {
      const zh = dictionaries.zh[key as keyof typeof dictionaries.zh];
      expect(placeholderNames(zh), key).toEqual(placeholderNames(text));
    }
  });

  it.each([
    ['en', 'sidebar.appVersion', undefined, 'Version {version}'],
    ['zh', 'sidebar.appVersion', { version: '0.1.5' }, '版本 0.1.5'],
    ['en', 'motion.backfill.done', { count: 0 }, 'Motion events initialized. Imported 0 event(s).'],
    ['zh', 'motion.backfill.done', { count: 0 }, '运动事件初始化完成，已导入 0 条事件。'],
    [
      'en',
      'update.promptMandatory',
      { remote: '0.2.0', local: '0.1.5', notes: '' },
      'A required update 0.2.0 is available (you have 0.1.5).\n\nPlease download the installer to continue.',
    ],
    ['zh', 'devices.name.slash', undefined, '设备名称不能包含 /'],
    ['en', 'devices.name.slash', undefined, 'Device name cannot contain "/"'],
    ['en', 'devices.flashFail', { msg: '等待设备应答超时' }, 'Flash failed: 等待设备应答超时'],
  ] as const)('%s %s', (locale, key, values, expected) => {
    expect(lookupText(locale, key, values)).toBe(expected);
  });
});
