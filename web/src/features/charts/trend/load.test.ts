import { afterEach, describe, expect, it } from 'vitest';
import { installTestShell, type CommandAnswer } from '../../../../test/collectorTestShell';
import { lookupText, type PlaceholderValues, type TextKey } from '../../../i18n';
import { loadTrendSeries, type TrendLoadRequest } from './load';

const t = (key: TextKey, values?: PlaceholderValues) => lookupText('en', key, values);
const series = [{ deviceId: 'A', name: 'A', samples: [{ capturedAtMs: 1, dateKey: '1970-01-01', dayIndex: 0, laps: 3 }] }];

async function run(answers: Record<string, CommandAnswer>, over: Partial<TrendLoadRequest> = {}) {
  const shell = installTestShell({ answers });
  const alerts: string[] = [];
  let exits = 0;
  const outcome = await loadTrendSeries({
    demo: false,
    deviceIds: null,
    fromDay: '2026-03-01',
    toDay: '2026-03-07',
    cancelled: () => false,
    alert: async (m) => void alerts.push(m),
    t,
    exitDemo: () => void exits++,
    ...over,
  });
  return { outcome: outcome.kind, alerts, exits, calls: shell.calls };
}

afterEach(() => {
  delete window.__collector;
});

describe('loading the trend series', () => {
  it('asks the live core for the chosen days and devices only', async () => {
    const r = await run({ get_live_chart_series: { value: series } }, { deviceIds: ['A'] });
    expect(r.outcome).toBe('answer');
    expect(r.calls).toEqual([{ cmd: 'get_live_chart_series', args: { deviceIds: ['A'], fromDay: '2026-03-01', toDay: '2026-03-07' } }]);
  });

  it.each([
    ['keeps the range when other days hold samples', [{ deviceId: 'A', name: 'A' }], null, 'emptyRange'],
    ['clears when the table is empty', [], null, 'clear'],
    ['clears when none of the chosen devices has samples', [{ deviceId: 'B', name: 'B' }], ['A'], 'clear'],
  ])('on an empty live answer %s', async (_name, catalog, deviceIds, outcome) => {
    const r = await run({ get_live_chart_series: { value: [] }, list_sample_devices: { value: catalog } }, { deviceIds });
    expect([r.outcome, r.alerts]).toEqual([outcome, []]);
  });

  it('keeps the range when the catalog cannot be read either', async () => {
    expect((await run({ get_live_chart_series: { value: [] }, list_sample_devices: { reject: 'busy' } })).outcome).toBe('emptyRange');
  });

  it('fills the demo data set, then asks for every day', async () => {
    const r = await run({ demo_ensure_dataset: { value: {} }, demo_get_chart_series: { value: series } }, { demo: true });
    expect(r.calls).toEqual([
      { cmd: 'demo_ensure_dataset', args: {} },
      { cmd: 'demo_get_chart_series', args: { deviceIds: null } },
    ]);
  });

  it.each([
    ['every device: alert, then demo ends', null, ['No chart rows in the demo DB. Exit demo or reload demo from the left if this persists.'], 1],
    ['a device choice: cleared quietly', ['A'], [], 0],
  ])('an empty demo answer with %s', async (_name, deviceIds, alerts, exits) => {
    const r = await run({ demo_ensure_dataset: { value: {} }, demo_get_chart_series: { value: [] } }, { demo: true, deviceIds });
    expect([r.outcome, r.alerts, r.exits]).toEqual(['clear', alerts, exits]);
  });

  it.each([
    [false, 'Failed to load live chart (requires the desktop app): database locked', 0],
    [true, 'Failed to load demo chart (requires the desktop app): database locked', 1],
  ])('a failure (demo %s) is shown once and clears the chart', async (demo, alert, exits) => {
    const r = await run({ demo_ensure_dataset: { reject: 'database locked' }, get_live_chart_series: { reject: 'database locked' } }, { demo });
    expect([r.outcome, r.alerts, r.exits]).toEqual(['clear', [alert], exits]);
  });

  it('drops an overtaken answer and its alert', async () => {
    const r = await run({ get_live_chart_series: { reject: 'late' } }, { cancelled: () => true });
    expect([r.outcome, r.alerts]).toEqual(['cancelled', []]);
  });
});
