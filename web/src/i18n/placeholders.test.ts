import { describe, expect, it } from 'vitest';
import { fillPlaceholders, type PlaceholderValues } from './placeholders';

describe('fillPlaceholders', () => {
  it.each<[string, string, PlaceholderValues | undefined, string]>([
    ['no values: unchanged', 'Copy {error}', undefined, 'Copy {error}'],
    ['value filled everywhere', '{n} of {n}', { n: 12 }, '12 of 12'],
    ['missing value stays', 'A {a} B {b}', { a: 'x' }, 'A x B {b}'],
    ['null value stays', 'A {a}', { a: null }, 'A {a}'],
    ['undefined value stays', 'A {a}', { a: undefined }, 'A {a}'],
    ['empty text removes', 'Done.{notes}\n\nGo', { notes: '' }, 'Done.\n\nGo'],
    ['zero and false are values', '{a}/{b}', { a: 0, b: false }, '0/false'],
    ['digits and underscores in names', '{x_1}', { x_1: 'ok' }, 'ok'],
    ['not a placeholder: left alone', '{a-b} { a }', { 'a-b': 1, a: 2 }, '{a-b} { a }'],
    ['inherited names are not values', '{toString}', {}, '{toString}'],
    ['braces in a value are not filled again', 'E: {error}', { error: 'bad {error} $& $1' }, 'E: bad {error} $& $1'],
  ])('%s', (_name, text, values, expected) => {
    expect(fillPlaceholders(text, values)).toBe(expected);
  });
});
