import { describe, expect, it } from 'vitest';
import type { BleDebugLogEntry } from '../../bridge';
import { appendLogEntry, logAreaContent, shownLogLines, type LogFilters } from './logModel';
import { LogAreaView, type LogHint } from './logView';

const describeHint = (hint: LogHint) => (hint.key === 'ble.filterDeviceIdEmpty' ? `${hint.key}:${hint.id}` : hint.key);
const shownText = (area: HTMLElement) =>
  area.childElementCount > 0 ? [...area.children].map((line) => line.textContent).join('\n') : area.textContent;

/** What the whole-log rules show for these entries. */
function expected(entries: BleDebugLogEntry[], filters: LogFilters, scanActive: boolean): string {
  const content = logAreaContent(entries.length, shownLogLines(entries, filters), filters, scanActive);
  return content.kind === 'lines' ? content.text : describeHint(content);
}

// Small pools, so that counters are recognised, filtered and dropped again within a short log.
const IDS = ['—', 'AA:BB:01', 'AA:BB:02', 'CC:DD:03', 'EE:FF:04'];
function randomEntry(next: () => number, n: number): BleDebugLogEntry {
  const id = IDS[Math.floor(next() * IDS.length)]!;
  const kind = next();
  return {
    iso: `t${n}`,
    trace: kind < 0.15 ? 'mfg_data' : 'updated',
    id,
    localName: kind > 0.92 ? 'PelmoraCounter-1' : null,
    rssi: -60,
    detail: kind < 0.15 ? (kind < 0.07 ? 'Pelmora CID 0x07D7 laps 3' : 'cid 0x004c') : null,
  };
}

/** A log area with a scroll position: each line is 16 px high, the area shows three of them. */
function scrollingArea(): HTMLElement {
  const area = document.createElement('pre');
  let top = 0;
  const height = () => area.childElementCount * 16;
  Object.defineProperty(area, 'scrollHeight', { get: height });
  Object.defineProperty(area, 'clientHeight', { get: () => 48 });
  Object.defineProperty(area, 'scrollTop', {
    get: () => top,
    set: (value: number) => void (top = Math.max(0, Math.min(value, height() - 48))),
  });
  return area;
}
/** The reader scrolls, as in a browser: the position changes and a scroll event follows. */
function scrollTo(area: HTMLElement, top: number): void {
  area.scrollTop = top;
  area.dispatchEvent(new Event('scroll'));
}
const atEnd = (area: HTMLElement) => area.scrollTop === Math.max(0, area.scrollHeight - area.clientHeight);

describe('the log area view', () => {
  it('always shows what the whole-log rules give, through arrivals, drops, filters and clearing', () => {
    let seed = 7;
    const next = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const cap = 6;
    const area = scrollingArea();
    const view = new LogAreaView(area, cap);
    let entries: BleDebugLogEntry[] = [];
    let filters: LogFilters = { collectorsOnly: false, idFilter: '' };
    let scanActive = true;
    view.configure(filters, scanActive, describeHint);
    let shownBefore = shownText(area);
    for (let step = 0; step < 3000; step++) {
      // The reader has scrolled to the top; whatever changes the shown lines brings the end back.
      scrollTo(area, 0);
      const roll = next();
      if (roll < 0.05) {
        filters = { ...filters, collectorsOnly: !filters.collectorsOnly };
      } else if (roll < 0.1) {
        filters = { ...filters, idFilter: ['', 'aa:bb', '03', ' ee-ff ', 'zz'][Math.floor(next() * 5)]! };
      } else if (roll < 0.12) {
        scanActive = !scanActive;
      } else if (roll < 0.13) {
        entries = [];
        view.clear();
      } else {
        const entry = randomEntry(next, step);
        entries = appendLogEntry(entries, entry).slice(-cap);
        view.add(entry);
      }
      view.configure(filters, scanActive, describeHint);
      const shown = shownText(area);
      expect(shown, `step ${step}`).toBe(expected(entries, filters, scanActive));
      if (shown !== shownBefore) expect(atEnd(area), `step ${step} scrolled to the end`).toBe(true);
      shownBefore = shown;
    }
  });

  it('once full, an arriving line adds one element and removes one, leaving the others in place', () => {
    const area = document.createElement('pre');
    const view = new LogAreaView(area, 3);
    view.configure({ collectorsOnly: false, idFilter: '' }, true, describeHint);
    const line = (n: number): BleDebugLogEntry => ({ iso: `t${n}`, trace: 'updated', id: 'AA', localName: null, rssi: null, detail: null });
    for (let n = 1; n <= 3; n++) view.add(line(n));
    const [, second, third] = [...area.children];
    view.add(line(4));
    expect(area.childElementCount).toBe(3);
    expect(area.children[0]).toBe(second);
    expect(area.children[1]).toBe(third);
    expect(area.children[2]!.textContent).toMatch(/^\[t4\] updated/);
  });

  it('scrolls to the end for every arriving shown line, also with the reader further up and the log full', () => {
    const area = scrollingArea();
    const view = new LogAreaView(area, 10);
    view.configure({ collectorsOnly: false, idFilter: 'aa' }, true, describeHint);
    const line = (n: number, id = 'AA'): BleDebugLogEntry => ({ iso: `t${n}`, trace: 'updated', id, localName: null, rssi: null, detail: null });
    for (let n = 1; n <= 12; n++) {
      scrollTo(area, 0);
      view.add(line(n));
      expect([area.childElementCount, atEnd(area)], `line ${n}`).toEqual([Math.min(n, 10), true]);
    }
  });

  it('leaves the reader in place when nothing shown changes: a hidden line arrives, a hidden one drops', () => {
    const area = scrollingArea();
    const view = new LogAreaView(area, 10);
    view.configure({ collectorsOnly: false, idFilter: 'aa' }, true, describeHint);
    const line = (n: number, id: string): BleDebugLogEntry => ({ iso: `t${n}`, trace: 'updated', id, localName: null, rssi: null, detail: null });
    view.add(line(1, 'BB'));
    view.add(line(2, 'BB'));
    for (let n = 3; n <= 10; n++) view.add(line(n, 'AA'));
    scrollTo(area, 16);
    view.add(line(11, 'BB'));
    expect([area.childElementCount, area.scrollTop]).toEqual([8, 16]);
  });

  it('sets lines as text, never as markup', () => {
    const area = document.createElement('pre');
    const view = new LogAreaView(area);
    view.add({ iso: 't', trace: 'updated', id: 'AA', localName: '<img src=x onerror=alert(1)>', rssi: null, detail: '<b>x</b>' });
    expect(area.querySelector('img, b')).toBeNull();
    expect(area.textContent).toContain('<img src=x onerror=alert(1)>');
  });
});
