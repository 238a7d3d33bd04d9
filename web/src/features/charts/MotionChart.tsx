// The motion chart of the Chart tab: closed bouts of running as bubbles by start time of day.
// Live events come from the core; in demo mode the page makes its own (motion/demoEvents.ts).
import { format } from 'date-fns';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { errorText, invokeCommand, isDesktopShell } from '../../bridge';
import { useI18n, type TextKey } from '../../i18n';
import { useAppDialog } from '../../ui';
import { LapFilterField } from '../export/LapFilterField';
import { minLapsOf } from '../export/lapFilter';
import { echarts, type ChartInstance } from './echarts';
import { FilterBar } from './filters';
import { DEMO_FALLBACK_DEVICE_IDS, generateDemoMotionEvents, type MotionEvent } from './motion/demoEvents';
import { buildSeries, motionEventOf, motionStats, shownEvents } from './motion/model';
import { motionOption, type MotionTexts } from './motion/option';
import type { ChartFilters } from './useChartFilters';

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
const PNG_PREFIX = 'data:image/png;base64,';

function canvasAvailable(): boolean {
  try {
    return document.createElement('canvas').getContext('2d') !== null;
  } catch {
    return false;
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
  const dialog = useAppDialog();
  const [lapFilter, setLapFilter] = useState(10);
  const [liveEvents, setLiveEvents] = useState<MotionEvent[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const demoRangeApplied = useRef(false);
  const container = useRef<HTMLDivElement>(null);
  const chart = useRef<ChartInstance | null>(null);
  const { deviceCatalog, appliedDeviceIds, applyChartMetaFromSeries, resetCalendarToEmpty } = filters;

  // The hook's functions are fresh on each render; the load must not rerun for that.
  const meta = useRef({ applyChartMetaFromSeries, resetCalendarToEmpty });
  meta.current = { applyChartMetaFromSeries, resetCalendarToEmpty };

  const minLaps = minLapsOf(lapFilter);
  useEffect(() => {
    if (demo) {
      setLoading(false);
      return;
    }
    let cancelled = false;
    setLoading(true);
    invokeCommand('get_live_motion_events', { deviceIds: appliedDeviceIds, minLaps })
      .then(
        (records) => {
          if (cancelled) return;
          const events = Array.isArray(records) ? records.map(motionEventOf) : [];
          setLiveEvents(events);
          if (events.length === 0) meta.current.resetCalendarToEmpty();
          else meta.current.applyChartMetaFromSeries();
        },
        () => {
          // An empty chart says enough; the day range stays as the user left it.
          if (!cancelled) setLiveEvents([]);
        },
      )
      .finally(() => {
        if (!cancelled) setLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [demo, appliedDeviceIds, minLaps, liveChartInvalidateKey, motionBackfillInvalidateKey]);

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
  // Drawn anew on every change of the series, language, mode or loading state.
  useLayoutEffect(() => {
    const el = container.current;
    // Without a 2D canvas (a test page) there is nothing to draw on; the statistics still show.
    if (showLoading || !el || !canvasAvailable()) return;
    let instance: ChartInstance;
    try {
      instance = echarts.getInstanceByDom(el) ?? echarts.init(el, undefined, { renderer: 'canvas' });
      instance.setOption(motionOption(series, texts), { notMerge: true });
    } catch (error) {
      console.error('[MotionEventsBubbleChart] drawing failed', error);
      return;
    }
    chart.current = instance;
    const resize = () => instance.resize();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(resize);
    if (observer) observer.observe(el);
    else window.addEventListener('resize', resize);
    return () => {
      if (observer) observer.disconnect();
      else window.removeEventListener('resize', resize);
      instance.dispose();
      chart.current = null;
    };
  }, [series, texts, locale, demo, showLoading]);

  useEffect(() => {
    if (!workspaceVisible) return;
    const frame = requestAnimationFrame(() => chart.current?.resize());
    return () => cancelAnimationFrame(frame);
  }, [workspaceVisible]);

  const savingRef = useRef(false);
  const saveImage = useCallback(async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    const fail = (error: string) => dialog.alert(t('chart.saveImageFail', { error }));
    try {
      const instance = chart.current;
      if (!instance) return await fail(t('chart.saveImageNotReady'));
      const url = instance.getDataURL({ type: 'png', pixelRatio: 2, backgroundColor: '#ffffff' });
      const base64 = url.startsWith(PNG_PREFIX) ? url.slice(PNG_PREFIX.length).trim() : '';
      if (base64 === '') return await fail(t('chart.saveImageDecodeFail'));
      const defaultFileName = `motion-events-bubble_${format(new Date(), 'yyyy-MM-dd_HHmmss')}.png`;
      if (isDesktopShell()) {
        const path = await invokeCommand('save_chart_png_save_as', { args: { pngBase64: base64, defaultFileName } });
        if (path) await dialog.alert(t('export.alertSuccess', { path }));
      } else {
        const link = document.createElement('a');
        link.href = url;
        link.download = defaultFileName;
        link.click();
      }
    } catch (error) {
      await fail(errorText(error));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  }, [dialog, t]);

  const cells: [TextKey, string][] = [
    ['motion.bubble.stats.totalEvents', stats.count],
    ['motion.bubble.stats.totalLaps', stats.totalLaps],
    ['motion.bubble.stats.avgLaps', stats.avgLaps],
    ['motion.bubble.stats.avgDuration', stats.avgDuration],
    ['motion.bubble.stats.peakEvent', stats.peak],
  ];

  return (
    <section
      aria-label={t('motion.panelAria')}
      aria-busy={showLoading}
      data-testid="motion-chart"
      className={embedded ? 'flex flex-col gap-4 p-[18px]' : 'flex flex-col gap-4 rounded-lg border border-slate-200 bg-white p-4 shadow-sm'}
    >
      <FilterBar
        filters={filters}
        presentation="chartPanel"
        disabled={showLoading}
        chartPanelShowGranularity={false}
        chartPanelShowConditions={false}
        chartPanelInlineControl={<LapFilterField value={lapFilter} onChange={setLapFilter} disabled={showLoading} testId="motion-min-laps" />}
        chartPanelTrailing={
          <button
            type="button"
            aria-label={t('chart.saveImageAria')}
            disabled={showLoading || saving || series.length === 0}
            onClick={() => void saveImage()}
            className="inline-flex h-8 items-center rounded border border-slate-300 bg-white px-3 text-sm text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {saving ? t('chart.saveImageBusy') : t('chart.saveImage')}
          </button>
        }
      />
      <div data-testid="motion-stats" className="grid grid-cols-5 gap-2">
        {cells.map(([label, value]) => (
          <div key={label} className="rounded border border-slate-200 bg-slate-50 px-3 py-2">
            <div className="text-xs text-slate-500">{t(label)}</div>
            <div className="text-lg font-semibold tabular-nums text-slate-800">{value}</div>
          </div>
        ))}
      </div>
      {showLoading && <div aria-label={t('scatter.loading')} className="animate-pulse rounded bg-slate-100" style={{ height: CHART_HEIGHT }} />}
      <figure aria-label={t('motion.figureAria')} hidden={showLoading} className="m-0">
        <div
          ref={container}
          data-testid="motion-chart-canvas"
          data-series={series.length}
          style={{ height: CHART_HEIGHT, minHeight: CHART_HEIGHT, minWidth: 320 }}
        />
      </figure>
    </section>
  );
}
