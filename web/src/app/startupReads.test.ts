import { afterEach, describe, expect, it } from 'vitest';
import { installTestShell } from '../../test/collectorTestShell';
import { beginStartupReads, takeLiveRowsRead } from './startupReads';

afterEach(() => {
  delete window.__collector;
  delete window.__collectorStartupReads;
  // Drain whatever a case left, so the next one starts with nothing sent.
  void takeLiveRowsRead().catch(() => {});
});

describe('the start-up reads', () => {
  it('are sent once at start-up, taken once, and every later take reads afresh', async () => {
    const shell = installTestShell({ answers: { get_device_table_rows: { value: [] }, list_hidden_device_ids: { value: ['X'] } } });
    beginStartupReads();
    beginStartupReads();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['get_device_table_rows', 'list_hidden_device_ids']);
    await expect(takeLiveRowsRead()).resolves.toEqual([[], ['X']]);
    expect(shell.calls).toHaveLength(2);
    await expect(takeLiveRowsRead()).resolves.toEqual([[], ['X']]);
    expect(shell.calls).toHaveLength(4);
  });

  it('take up the reads index.html already sent instead of sending them again', async () => {
    const shell = installTestShell({ answers: {} });
    window.__collectorStartupReads = Promise.resolve([[], ['sent early']]);
    beginStartupReads();
    expect(window.__collectorStartupReads).toBeUndefined();
    await expect(takeLiveRowsRead()).resolves.toEqual([[], ['sent early']]);
    expect(shell.calls).toEqual([]);
  });

  it('hand a failure to whoever takes them, and send nothing outside the desktop shell', async () => {
    installTestShell({ answers: { get_device_table_rows: { reject: 'database is locked' }, list_hidden_device_ids: { value: [] } } });
    beginStartupReads();
    await expect(takeLiveRowsRead()).rejects.toBe('database is locked');
    delete window.__collector;
    beginStartupReads();
    await expect(takeLiveRowsRead()).rejects.toBeInstanceOf(TypeError);
  });
});
