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
 * oldest one leaves from the head, and the area follows the end only while the user is there.
 * Everything is built again only when the filters, the hint texts or the held set of counters
 * change (a counter recognised for the first time brings its earlier lines in). Lines are set as
 * text, never as markup.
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
  private following = true;
  private readonly onScroll = () => {
    this.following = this.atEnd();
  };

  constructor(
    private readonly area: HTMLElement,
    private readonly cap: number = MAX_LOG_ENTRIES,
  ) {
    area.addEventListener('scroll', this.onScroll, { passive: true });
    this.rebuild(true);
  }

  dispose(): void {
    this.area.removeEventListener('scroll', this.onScroll);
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
    this.rebuild(true);
  }

  clear(): void {
    this.held = [];
    this.collectorEntries.clear();
    this.rebuild(true);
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
    if (this.held.length > this.cap) rebuild = this.dropOldest() || rebuild;
    if (rebuild) {
      this.rebuild(this.following);
      return;
    }
    if (this.passes(held)) {
      held.node = lineElement(held.line);
      this.area.append(held.node);
      this.shownCount++;
    } else if (this.shownCount === 0) {
      this.rebuild(this.following);
      return;
    }
    if (this.following) this.scrollToEnd();
  }

  /** Drops the oldest entry; true when what the rest shows changes beyond its own line. */
  private dropOldest(): boolean {
    const gone = this.held.shift();
    if (!gone) return false;
    if (gone.node) {
      // A reader further up keeps their place while the head goes.
      if (!this.following) this.area.scrollTop -= gone.node.offsetHeight;
      gone.node.remove();
      gone.node = null;
      this.shownCount--;
    }
    if (!gone.collector) return false;
    const left = (this.collectorEntries.get(gone.entry.id) ?? 1) - 1;
    if (left > 0) {
      this.collectorEntries.set(gone.entry.id, left);
      return false;
    }
    this.collectorEntries.delete(gone.entry.id);
    return this.filters.collectorsOnly;
  }

  private passes(held: HeldEntry): boolean {
    const { id } = held.entry;
    if (this.filters.collectorsOnly && (id === NO_DEVICE_ID || !this.collectorEntries.has(id))) return false;
    return this.filters.idFilter.trim() === '' || matchesDeviceIdFilter(id, this.filters.idFilter);
  }

  private rebuild(toEnd: boolean): void {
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
    if (toEnd) this.scrollToEnd();
  }

  private atEnd(): boolean {
    return this.area.scrollHeight - this.area.scrollTop - this.area.clientHeight < 4;
  }

  private scrollToEnd(): void {
    this.area.scrollTop = this.area.scrollHeight;
    this.following = true;
  }
}

function lineElement(line: string): HTMLElement {
  const element = document.createElement('div');
  element.textContent = line;
  return element;
}
