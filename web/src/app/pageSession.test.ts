import { describe, expect, it } from 'vitest';
import type { CommandName, PelmoraDevicePayload } from '../bridge';
import { lookupText } from '../i18n';
import { PageSession, type SessionInputs } from './pageSession';

// The session without React: a sequence of steps (what the user, the timer and the core's device
// events do), then the rows the table shows and the samples sent to storage.

type Answer = { value: unknown } | { reject: string } | { held: true };

function harness({ desktopShell = true, answers = {} }: { desktopShell?: boolean; answers?: Partial<Record<CommandName, Answer>> } = {}) {
  const calls: { cmd: string; args: unknown }[] = [];
  const alerts: string[] = [];
  const held: ((value: unknown) => void)[] = [];
  const clock = { now: new Date(2026, 11, 14, 10, 0, 0) };
  const defaults: Partial<Record<CommandName, Answer>> = {
    get_device_table_rows: { value: [] },
    list_hidden_device_ids: { value: [] },
    demo_ensure_dataset: { value: { created: false, rows: 0, devices: 0 } },
    demo_get_device_table_rows: { value: [] },
  };
  const invoke = (cmd: CommandName, args?: unknown): Promise<unknown> => {
    calls.push({ cmd, args });
    const answer = answers[cmd] ?? defaults[cmd] ?? { value: null };
    if ('held' in answer) return new Promise((resolve) => held.push(resolve));
    return 'reject' in answer ? Promise.reject(answer.reject) : Promise.resolve(answer.value);
  };
  const session = new PageSession({
    desktopShell,
    invoke: invoke as SessionInputs['invoke'],
    alert: (message) => alerts.push(message),
    texts: (key, values) => lookupText('en', key, values),
    now: () => clock.now,
    readLiveRows: () => Promise.all([invoke('get_device_table_rows'), invoke('list_hidden_device_ids')]) as ReturnType<SessionInputs['readLiveRows']>,
  });
  const callsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { session, calls, callsOf, alerts, held, clock };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function record(id: string, todayCount: number, over: Partial<PelmoraDevicePayload> = {}): PelmoraDevicePayload {
  return { id, name: `Wheel ${id}`, incremental: 0, todayCount, broadcastDateYyyymmdd: 20261214, updatedAt: '', synced: true, initReady: true, rssi: -60, ...over };
}

type Step =
  | ['start']
  | ['stop']
  | ['at', string]
  | ['interval', number]
  | ['report', string, number, Partial<PelmoraDevicePayload>?]
  | ['tick']
  | ['name', string, string]
  | ['ready', string, string]
  | ['collect', string, boolean]
  | ['remove', string];

function run(session: PageSession, clock: { now: Date }, steps: readonly Step[]) {
  for (const step of steps) {
    switch (step[0]) {
      case 'start':
        session.setCollecting(true);
        break;
      case 'stop':
        session.setCollecting(false);
        break;
      case 'at': {
        const [h, m, s] = step[1].split(':').map(Number);
        clock.now = new Date(2026, 11, 14, h, m, s);
        break;
      }
      case 'interval':
        session.setIntervalMin(step[1]);
        break;
      case 'report':
        session.deviceReported(record(step[1], step[2], step[3]));
        break;
      case 'tick':
        session.tick();
        break;
      case 'name':
        session.nameUpdated({ deviceId: step[1], name: step[2] });
        break;
      case 'ready':
        session.initReady({ deviceId: step[1], name: step[2] });
        break;
      case 'collect':
        session.setCollect(step[1], step[2]);
        break;
      case 'remove':
        session.removeDevice(step[1]);
        break;
    }
  }
}

// [id, live, todayCount, incremental, speed] of each row; [deviceId, incremental, todayCount, speed] of each sample.
const rowsOf = (session: PageSession) => session.getSnapshot().liveRows.map((r) => [r.id, r.live, r.todayCount, r.incremental, r.speed]);
const samplesOf = (uploads: unknown[]) =>
  uploads.map((a) => (a as { samples: { deviceId: string; incremental: number; todayCount: number; speed: number }[] }).samples.map((s) => [s.deviceId, s.incremental, s.todayCount, s.speed]));

describe('a collection as a sequence of events', () => {
  it.each<[string, Step[], unknown[][], unknown[][][]]>([
    [
      'the first record ticks at once; the timer counts the laps since, divided by the interval',
      [['interval', 5], ['start'], ['at', '10:00:03'], ['report', 'A', 120], ['at', '10:05:00'], ['report', 'A', 150], ['tick'], ['at', '10:10:00'], ['tick']],
      [['A', true, 150, 0, 0]],
      [[['A', 0, 120, 0]], [['A', 30, 150, 6]], [['A', 0, 150, 0]]],
    ],
    [
      'a day count that goes down is counted from 0 again',
      [['start'], ['report', 'A', 2000], ['report', 'A', 4], ['tick']],
      [['A', true, 4, 4, 4]],
      [[['A', 0, 2000, 0]], [['A', 4, 4, 4]]],
    ],
    [
      "a device on yesterday's date is uploaded with increment 0, and counted from its last count of today",
      [['start'], ['report', 'A', 100], ['report', 'A', 130, { broadcastDateYyyymmdd: 20261213 }], ['tick'], ['report', 'A', 170], ['tick']],
      [['A', true, 170, 70, 70]],
      [[['A', 0, 100, 0]], [['A', 0, 130, 0]], [['A', 70, 170, 70]]],
    ],
    [
      'two new devices give two immediate ticks; an interval of 2.5 divides the laps by 2.5',
      [['interval', 2.5], ['start'], ['report', 'A', 10], ['report', 'A', 40], ['report', 'B', 5]],
      [['A', true, 40, 30, 12], ['B', true, 5, 0, 0]],
      [[['A', 0, 10, 0]], [['A', 30, 40, 12], ['B', 0, 5, 0]]],
    ],
    [
      'a row switched off is neither counted nor uploaded, but shows its latest day count',
      [['start'], ['report', 'A', 10], ['report', 'B', 20], ['collect', 'A', false], ['report', 'A', 50], ['tick']],
      [['A', true, 50, 0, 0], ['B', true, 20, 0, 0]],
      [[['A', 0, 10, 0]], [['A', 0, 10, 0], ['B', 0, 20, 0]], [['B', 0, 20, 0]]],
    ],
    [
      'a removed device that reports again is new to the table: its increment starts at 0',
      [['start'], ['report', 'A', 10], ['remove', 'A'], ['tick'], ['report', 'A', 30]],
      [['A', true, 30, 0, 0]],
      [[['A', 0, 10, 0]], [['A', 0, 30, 0]]],
    ],
    [
      'names and readiness patch the row between ticks and send nothing',
      [['start'], ['report', 'A', 10, { initReady: false }], ['name', 'A', 'Renamed'], ['ready', 'A', ''], ['report', 'A', 12, { rssi: null, name: 'Renamed' }]],
      [['A', true, 10, 0, 0]],
      [[['A', 0, 10, 0]]],
    ],
    [
      'a stop forgets the records: a tick after the next start uploads nothing until a device reports',
      [['start'], ['report', 'A', 10], ['stop'], ['start'], ['tick']],
      [['A', false, 10, 0, 0]],
      [[['A', 0, 10, 0]]],
    ],
  ])('%s', (_name, steps, rows, uploads) => {
    const { session, clock, callsOf } = harness();
    run(session, clock, steps);
    expect(rowsOf(session)).toEqual(rows);
    expect(samplesOf(callsOf('append_device_samples'))).toEqual(uploads);
  });

  it('names and signal follow the events; the time is the tick time, the same on every row of a tick', () => {
    const { session, clock } = harness();
    run(session, clock, [['start'], ['at', '10:00:07'], ['report', 'A', 10, { initReady: false }], ['name', 'A', 'Renamed'], ['ready', 'A', ''], ['report', 'A', 12, { rssi: null, name: 'Renamed' }]]);
    expect(session.getSnapshot().liveRows[0]).toMatchObject({ name: 'Renamed', initReady: true, rssi: -60, updatedAt: '2026-12-14 10:00:07' });
    expect(session.getSnapshot().liveChartInvalidateKey).toBe('A:2026-12-14 10:00:07:10:0');
  });

  it('hiding and unhiding reach the core; a hidden id that reports is listed again', async () => {
    const { session, clock, callsOf } = harness({ answers: { list_hidden_device_ids: { value: ['H'] } } });
    session.start();
    await settle();
    expect([...session.getSnapshot().hiddenIds]).toEqual(['H']);
    run(session, clock, [['start'], ['report', 'H', 3], ['remove', 'H']]);
    expect(callsOf('unhide_device_from_list')).toEqual([{ deviceId: 'H' }]);
    expect(callsOf('hide_device_from_list')).toEqual([{ deviceId: 'H' }]);
    expect([...session.getSnapshot().hiddenIds]).toEqual(['H']);
    expect(rowsOf(session)).toEqual([]);
  });

  it('storage that fails is said once, and again only after a tick was stored in between', async () => {
    const answers: Partial<Record<CommandName, Answer>> = { append_device_samples: { reject: 'disk I/O error' } };
    const { session, clock, alerts } = harness({ answers });
    const tickAnd = async (answer: Answer) => {
      answers.append_device_samples = answer;
      run(session, clock, [['tick']]);
      await settle();
    };
    run(session, clock, [['start'], ['report', 'A', 1]]);
    await settle();
    await tickAnd({ reject: 'disk I/O error' });
    await tickAnd({ value: null });
    await tickAnd({ reject: 'database or disk is full' });
    expect(alerts.map((a) => a.split('\n')[0])).toEqual(['Samples could not be saved: disk I/O error', 'Samples could not be saved: database or disk is full']);
  });
});

describe('demo mode and the live rows', () => {
  it('switching it on during a collection stops the scan and the collection, and the sampling clock with them', async () => {
    const { session, clock, callsOf } = harness({
      answers: { demo_get_device_table_rows: { value: [{ id: 'D', name: 'D', incremental: 1, todayCount: 5, updatedAt: null, synced: true, speed: 1, rssi: -50 }] } },
    });
    session.start();
    run(session, clock, [['start'], ['report', 'A', 1]]);
    session.toggleDemoPreview();
    expect(session.getSnapshot()).toMatchObject({ demoPresentationMode: true, collecting: false, demoHydrateBusy: true, demoDataReady: false });
    expect(callsOf('ble_stop_scan')).toHaveLength(1);
    run(session, clock, [['tick']]);
    expect(callsOf('append_device_samples')).toHaveLength(1);
    await settle();
    expect(session.getSnapshot().shownRows.map((r) => [r.id, r.live, r.rssi])).toEqual([['D', true, -50]]);
    session.toggleDemoPreview();
    expect(session.getSnapshot()).toMatchObject({ demoPresentationMode: false, collecting: false, shownRows: session.getSnapshot().liveRows });
  });

  it.each<[string, { desktopShell: boolean; answers: Partial<Record<CommandName, Answer>> }, string[]]>([
    ['a failed load in the desktop shell turns the switch off', { desktopShell: true, answers: { demo_ensure_dataset: { reject: 'locked' } } }, ['Could not load the demo device list (requires the desktop app): locked']],
    ['outside the desktop shell demo mode stays on', { desktopShell: false, answers: { demo_ensure_dataset: { reject: 'no shell' } } }, ['Could not load the demo device list (requires the desktop app): no shell']],
  ])('%s, alerts the failure and shows no rows', async (_name, options, alerts) => {
    const h = harness(options);
    h.session.start();
    await settle();
    if (options.desktopShell) h.session.setDemoPreviewOpen(true);
    await settle();
    expect(h.alerts).toEqual(alerts);
    expect(h.session.getSnapshot()).toMatchObject({ demoPreviewOpen: false, demoPresentationMode: !options.desktopShell, demoHydrateBusy: false, shownRows: [] });
    expect(h.callsOf('get_device_table_rows')).toHaveLength(options.desktopShell ? 1 : 0);
  });

  it('an answer of a demo mode that has ended is dropped, and so is one after the session stopped', async () => {
    const { session, held } = harness({ answers: { demo_get_device_table_rows: { held: true } } });
    session.start();
    session.setDemoPreviewOpen(true);
    await settle();
    session.setDemoPreviewOpen(false);
    held[0]!([{ id: 'late', name: 'late', incremental: 0, todayCount: 0, updatedAt: null, synced: false, speed: 0, rssi: null }]);
    session.setDemoPreviewOpen(true);
    await settle();
    session.stop();
    held[1]!([{ id: 'late', name: 'late', incremental: 0, todayCount: 0, updatedAt: null, synced: false, speed: 0, rssi: null }]);
    await settle();
    expect(session.getSnapshot().shownRows).toEqual([]);
  });

  it('after a live clear the rows are read again only when live mode next begins', async () => {
    const { session, callsOf } = harness({ answers: { get_device_table_rows: { value: [{ id: 'A', name: 'A', incremental: 0, todayCount: 1, updatedAt: '2026-12-14 09:00:00', synced: false, speed: 0 }] } } });
    session.start();
    await settle();
    session.afterLiveClear();
    expect(session.getSnapshot().liveRows).toEqual([]);
    session.setDemoPreviewOpen(true);
    session.setDemoPreviewOpen(false);
    await settle();
    expect(callsOf('get_device_table_rows')).toHaveLength(2);
    expect(session.getSnapshot().liveRows.map((r) => r.id)).toEqual(['A']);
  });
});
