// The live rows the device table starts from. At start-up the two reads leave from index.html,
// while this script still loads, or else as soon as it runs, instead of from the provider's
// effect after React's first frame: the answers are there when the table first wants them. Later
// reads (after a live clear) go out when they are needed.
import { invokeCommand, isDesktopShell } from '../bridge';
import type { CommandResults } from '../bridge';

export type LiveRowsRead = Promise<[CommandResults['get_device_table_rows'], CommandResults['list_hidden_device_ids']]>;

declare global {
  interface Window {
    /** The reads index.html sent before this script ran. */
    __collectorStartupReads?: LiveRowsRead;
  }
}

let early: LiveRowsRead | null = null;

function readLiveRows(): LiveRowsRead {
  return Promise.all([invokeCommand('get_device_table_rows'), invokeCommand('list_hidden_device_ids')]);
}

/** Sends the start-up reads; nothing outside the desktop shell, where the page starts in demo mode. */
export function beginStartupReads(): void {
  if (early || !isDesktopShell()) return;
  if (!window.__collectorStartupReads) performance.mark('first-command-sent'); // the page's first call
  early = window.__collectorStartupReads ?? readLiveRows();
  delete window.__collectorStartupReads;
  // Whoever takes the read handles its failure; until then it must not count as unhandled.
  early.catch(() => {});
}

/** The start-up reads once, if they were sent; every other call reads afresh. */
export function takeLiveRowsRead(): LiveRowsRead {
  const read = early ?? readLiveRows();
  early = null;
  return read;
}
