// The motion chart of the Chart tab: closed bouts of running as bubbles by start time of day.
// Live events come from the core; in demo mode the page makes its own (motion/demoEvents.ts).
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand } from '../../bridge';
import { useI18n } from '../../i18n';
import { dayKey, LapFilterField, minLapsOf, type ChartFilters } from '../../shared/filters';
import { ChartFrame, type StatCell } from './ChartFrame';
import { canvasAvailable, fitChart, followSize, useChartImageSave } from './chartShared';
import { echarts, type ChartInstance } from './echarts';
import { DEMO_FALLBACK_DEVICE_IDS, generateDemoMotionEvents, type MotionEvent } from './motion/demoEvents';
import { buildSeries, motionEventOf, motionStats, shownEvents } from './motion/model';
import { motionOption, type MotionTexts } from './motion/option';

export interface MotionChartProps {
  embedded: boolean;
  /** The motion view of the Chart tab is on screen. */
  workspaceVisible: boolean;
  demoPresentationMode: boolean;
  filters: ChartFilters;
  liveChartInvalidateKey: string;
  /** Raised after every rebuild of the motion events. */
  motionBackfillInvalidateKey: number;
}

const CHART_HEIGHT = 430;

/**
 * The live events of the chosen days. An empty answer does not tell quiet days from a table
 * without any such event, so then (unless that is known already) the core is asked for every day;
 * when that cannot be read, the range is kept rather than thrown away.
 */
async function loadLiveMotionEvents(
  deviceIds: string[] | null,
  minLaps: number,
  fromDay: string,
  toDay: string,
  knownToHold: boolean,
): Promise<{ events: MotionEvent[]; tableHolds: boolean }> {
  const records = await invokeCommand('get_live_motion_events', { deviceIds, minLaps, fromDay, toDay });
  const events = Array.isArray(records) ? records.map(motionEventOf) : [];
  if (events.length > 0 || knownToHold) return { events, tableHolds: true };
  try {
    const all = await invokeCommand('get_live_motion_events', { deviceIds, minLaps });
    return { events, tableHolds: !Array.isArray(all) || all.length > 0 };
  } catch {
    return { events, tableHolds: true };
  }
}

export function MotionChart({
  embedded,
  workspaceVisible,
  demoPresentationMode: demo,
  filters,
  liveChartInvalidateKey,
  motionBackfillInvalidateKey,
}: MotionChartProps) {
  const { t, locale } = useI18n();
  const [lapFilter, setLapFilter] = useState(10);
  const [liveEvents, setLiveEvents] = useState<MotionEvent[] | null>(null);
  const [loading, setLoading] = useState(false);
  const demoRangeApplied = useRef(false);
  const container = useRef<HTMLDivElement>(null);
  const chart = useRef<ChartInstance | null>(null);
  const { deviceCatalog, appliedDeviceIds, applyChartMetaFromSeries, resetCalendarToEmpty } = filters;

  // The hook's functions are fresh on each render; the load must not rerun for that.
  const meta = useRef({ applyChartMetaFromSeries, resetCalendarToEmpty });
  meta.current = { applyChartMetaFromSeries, resetCalendarToEmpty };

  const minLaps = minLapsOf(lapFilter);
  const fromDay = dayKey(filters.rangeDateFrom);
  const toDay = dayKey(filters.rangeDateTo);
  // Device choices and lap filters for which the core was seen to hold events on some day.
  const holdsEvents = useRef(new Set<string>());
  const holdsKey = `${appliedDeviceIds?.join('\u241E') ?? 'all'}|${minLaps}|${motionBackfillInvalidateKey}`;
  // What the shown events were loaded for. A hidden view loads nothing: every sampling tick
  // changes the key, and a load with its drawing per tick for a view nobody sees is garbage the
  // page's engine keeps until its next full collection. The view catches up when it is shown.
  const loadKey = `${holdsKey}|${liveChartInvalidateKey}|${fromDay}..${toDay}`;
  const loadedKey = useRef<string | null>(null);
  useEffect(() => {
    if (demo) {
      loadedKey.current = null;
      setLoading(false);
      return;
    }
    if (!workspaceVisible || loadedKey.current === loadKey) return;
    loadedKey.current = loadKey;
    let cancelled = false;
    let settled = false;
    setLoading(true);
    loadLiveMotionEvents(appliedDeviceIds, minLaps, fromDay, toDay, holdsEvents.current.has(holdsKey))
      .then(
        ({ events, tableHolds }) => {
          if (cancelled) return;
          setLiveEvents(events);
          if (tableHolds) holdsEvents.current.add(holdsKey);
          // Quiet days keep the user's range; only a table without any such event returns it to today.
          if (tableHolds) meta.current.applyChartMetaFromSeries();
          else meta.current.resetCalendarToEmpty();
        },
        () => {
          // An empty chart says enough; the day range stays as the user left it.
          if (!cancelled) setLiveEvents([]);
        },
      )
      .finally(() => {
        settled = true;
        if (!cancelled) setLoading(false);
      });
    return () => {
      cancelled = true;
      // A load given up before its answer (the view hidden meanwhile) is made again when shown.
      if (!settled) {
        loadedKey.current = null;
        setLoading(false);
      }
    };
    // The load's inputs enter through loadKey. The live core answers only the chosen days, so a
    // new range is a new load; demo events cover every day.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [demo, loadKey, workspaceVisible]);

  useEffect(() => {
    if (!demo || demoRangeApplied.current) return;
    demoRangeApplied.current = true;
    meta.current.applyChartMetaFromSeries();
  }, [demo]);

  const demoIds = useMemo(() => (deviceCatalog.length > 0 ? deviceCatalog.map((d) => d.deviceId) : DEMO_FALLBACK_DEVICE_IDS), [deviceCatalog]);
  const demoEvents = useMemo(() => (demo ? generateDemoMotionEvents(demoIds) : []), [demo, demoIds]);

  const series = useMemo(
    () =>
      buildSeries(
        shownEvents(demo ? demoEvents : (liveEvents ?? []), {
          rangeFrom: filters.rangeDateFrom,
          rangeTo: filters.rangeDateTo,
          lapFilter,
          demoDeviceIds: demo ? appliedDeviceIds : null,
        }),
      ),
    [demo, demoEvents, liveEvents, filters.rangeDateFrom, filters.rangeDateTo, lapFilter, appliedDeviceIds],
  );
  const stats = motionStats(series);

  const texts = useMemo<MotionTexts>(
    () => ({
      axisTime: t('motion.bubble.axisTime'),
      axisLaps: t('motion.bubble.axisLaps'),
      hourSuffix: t('motion.hourSuffix'),
      start: t('motion.bubble.start'),
      end: t('motion.bubble.end'),
      laps: t('motion.bubble.laps'),
      durationMin: t('motion.bubble.durationMin'),
      empty: t('chart.empty'),
    }),
    [t],
  );

  const showLoading = loading && !demo;
  // One instance from mount until the chart leaves: the chart redraws at every sampling tick, and
  // a new instance per drawing (new canvases, new renderer) is garbage the page holds until the
  // engine's next full collection.
  useLayoutEffect(() => {
    const el = container.current;
    // Without a 2D canvas (a test page) there is nothing to draw on; the statistics still show.
    if (!el || !canvasAvailable()) return;
    let instance: ChartInstance;
    try {
      instance = echarts.init(el, undefined, { renderer: 'canvas' });
    } catch (error) {
      console.error('[MotionEventsBubbleChart] drawing failed', error);
      return;
    }
    chart.current = instance;
    const stopFollowing = followSize(el, () => fitChart(instance, el));
    return () => {
      stopFollowing();
      instance.dispose();
      chart.current = null;
    };
  }, []);
  // Drawn anew on every change of the series, language, mode or loading state.
  useLayoutEffect(() => {
    const instance = chart.current;
    if (showLoading || !instance) return;
    try {
      instance.setOption(motionOption(series, texts), { notMerge: true });
    } catch (error) {
      console.error('[MotionEventsBubbleChart] drawing failed', error);
    }
  }, [series, texts, locale, demo, showLoading]);

  useEffect(() => {
    if (!workspaceVisible) return;
    const frame = requestAnimationFrame(() => {
      if (chart.current && container.current) fitChart(chart.current, container.current);
    });
    return () => cancelAnimationFrame(frame);
  }, [workspaceVisible]);

  const { saving, saveImage } = useChartImageSave(chart, 'motion-events-bubble');

  const cells: StatCell[] = [
    { label: 'motion.bubble.stats.totalEvents', value: stats.count },
    { label: 'motion.bubble.stats.totalLaps', value: stats.totalLaps },
    { label: 'motion.bubble.stats.avgLaps', value: stats.avgLaps },
    { label: 'motion.bubble.stats.avgDuration', value: stats.avgDuration },
    { label: 'motion.bubble.stats.peakEvent', value: stats.peak },
  ];

  return (
    <ChartFrame
      label={t('motion.panelAria')}
      busy={showLoading}
      testId="motion-chart"
      embedded={embedded}
      filterBar={{
        filters,
        chartPanelShowGranularity: false,
        chartPanelShowConditions: false,
        chartPanelInlineControl: <LapFilterField value={lapFilter} onChange={setLapFilter} disabled={showLoading} testId="motion-min-laps" />,
      }}
      save={{ disabled: series.length === 0, saving, onSave: () => void saveImage() }}
      stats={{ testId: 'motion-stats', cells }}
      chartHeight={CHART_HEIGHT}
    >
      <figure aria-label={t('motion.figureAria')} hidden={showLoading} className="m-0">
        <div
          ref={container}
          data-testid="motion-chart-canvas"
          data-series={series.length}
          style={{ height: CHART_HEIGHT, minHeight: CHART_HEIGHT, minWidth: 320 }}
        />
      </figure>
    </ChartFrame>
  );
}
