import type { BleDebugLogEntry } from '../../bridge';
import {
  formatLogLine,
  isCollectorLogEntry,
  logAreaContent,
  matchesDeviceIdFilter,
  MAX_LOG_ENTRIES,
  NO_DEVICE_ID,
  type LogAreaContent,
  type LogFilters,
} from './logModel';

export type LogHint = Exclude<LogAreaContent, { kind: 'lines' }>;

interface HeldEntry {
  entry: BleDebugLogEntry;
  line: string;
  /** Its element while it is shown. */
  node: HTMLElement | null;
  collector: boolean;
}

/**
 * The log area's content, kept in the element itself so that an arriving entry costs what one line
 * costs once the log is full: its line is formatted once, appended as an element of its own, the
 * oldest one leaves from the head, and the area scrolls to its end, as it does whenever the shown
 * lines change. Everything is built again only when the filters, the hint texts or the held set of
 * counters change (a counter recognised for the first time brings its earlier lines in). Lines are
 * set as text, never as markup.
 */
export class LogAreaView {
  private held: HeldEntry[] = [];
  /** How many held entries show each counter for what it is. */
  private collectorEntries = new Map<string, number>();
  private filters: LogFilters = { collectorsOnly: false, idFilter: '' };
  private scanActive = false;
  private describe: (hint: LogHint) => string = (hint) => hint.key;
  private hintText: string | null = null;
  private shownCount = 0;

  constructor(
    private readonly area: HTMLElement,
    private readonly cap: number = MAX_LOG_ENTRIES,
  ) {
    this.rebuild();
  }

  /** New filters, collection state or hint texts: the area is built again and shows its end. */
  configure(filters: LogFilters, scanActive: boolean, describe: (hint: LogHint) => string): void {
    const same =
      filters.collectorsOnly === this.filters.collectorsOnly &&
      filters.idFilter === this.filters.idFilter &&
      scanActive === this.scanActive &&
      describe === this.describe;
    if (same) return;
    this.filters = filters;
    this.scanActive = scanActive;
    this.describe = describe;
    this.rebuild();
  }

  clear(): void {
    this.held = [];
    this.collectorEntries.clear();
    this.rebuild();
  }

  add(entry: BleDebugLogEntry): void {
    const held: HeldEntry = { entry, line: formatLogLine(entry), node: null, collector: false };
    let rebuild = this.hintText !== null;
    if (entry.id !== NO_DEVICE_ID && isCollectorLogEntry(entry)) {
      held.collector = true;
      const count = this.collectorEntries.get(entry.id) ?? 0;
      this.collectorEntries.set(entry.id, count + 1);
      if (count === 0 && this.filters.collectorsOnly) rebuild = true;
    }
    this.held.push(held);
    let shownChanged = false;
    if (this.held.length > this.cap) {
      const dropped = this.dropOldest();
      rebuild ||= dropped.rebuild;
      shownChanged = dropped.shown;
    }
    if (rebuild) {
      this.rebuild();
      return;
    }
    if (this.passes(held)) {
      held.node = lineElement(held.line);
      this.area.append(held.node);
      this.shownCount++;
      shownChanged = true;
    } else if (this.shownCount === 0) {
      this.rebuild();
      return;
    }
    if (shownChanged) this.scrollToEnd();
  }

  /**
   * Drops the oldest entry: `shown` when its line was shown, `rebuild` when what the rest shows
   * changes beyond that line.
   */
  private dropOldest(): { shown: boolean; rebuild: boolean } {
    const gone = this.held.shift();
    if (!gone) return { shown: false, rebuild: false };
    const shown = gone.node !== null;
    if (gone.node) {
      gone.node.remove();
      gone.node = null;
      this.shownCount--;
    }
    if (!gone.collector) return { shown, rebuild: false };
    const left = (this.collectorEntries.get(gone.entry.id) ?? 1) - 1;
    if (left > 0) {
      this.collectorEntries.set(gone.entry.id, left);
      return { shown, rebuild: false };
    }
    this.collectorEntries.delete(gone.entry.id);
    return { shown, rebuild: this.filters.collectorsOnly };
  }

  private passes(held: HeldEntry): boolean {
    const { id } = held.entry;
    if (this.filters.collectorsOnly && (id === NO_DEVICE_ID || !this.collectorEntries.has(id))) return false;
    return this.filters.idFilter.trim() === '' || matchesDeviceIdFilter(id, this.filters.idFilter);
  }

  private rebuild(): void {
    const shown = this.held.filter((held) => this.passes(held));
    const content = logAreaContent(
      this.held.length,
      shown.map((held) => held.line),
      this.filters,
      this.scanActive,
    );
    for (const held of this.held) held.node = null;
    if (content.kind === 'lines') {
      const lines = document.createDocumentFragment();
      for (const held of shown) {
        held.node = lineElement(held.line);
        lines.append(held.node);
      }
      this.area.replaceChildren(lines);
      this.hintText = null;
      this.shownCount = shown.length;
    } else {
      const text = this.describe(content);
      if (text !== this.hintText || this.area.childElementCount > 0) this.area.replaceChildren(text);
      this.hintText = text;
      this.shownCount = 0;
    }
    this.scrollToEnd();
  }

  private scrollToEnd(): void {
    this.area.scrollTop = this.area.scrollHeight;
  }
}

function lineElement(line: string): HTMLElement {
  const element = document.createElement('div');
  element.textContent = line;
  return element;
}
