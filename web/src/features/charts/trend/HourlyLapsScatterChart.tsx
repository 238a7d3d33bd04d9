import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ChartSeries } from '../../../bridge';
import { useI18n } from '../../../i18n';
import { useAppDialog } from '../../../ui';
import { canvasAvailable, fitChart, followSize, hasSize, useChartImageSave } from '../chartShared';
import { echarts, type ChartInstance } from '../echarts';
import { dayKey, type ChartFilters } from '../../../shared/filters';
import { ChartFrame, type StatCell } from '../ChartFrame';
import { LoadFailureNotice } from './failureNotice';
import { loadTrendSeries } from './load';
import { markLatest } from './marks';
import { totalSamples, trendOption, yAxisMax, type TrendOptionInput, type TrendTexts } from './option';
import { prepareSeries, visibleSeries, type PreparedSeries } from './prepare';
import { lapStats, statsTexts } from './stats';
import { snapHourWindow, windowDiffers, zoomWindowOf, type ZoomControlState } from './zoom';

export interface HourlyLapsScatterChartProps {
  /** Fills its tab panel instead of sitting in a card. */
  embedded?: boolean;
  /** The trend sub-tab of the Chart tab is shown. */
  workspaceVisible: boolean;
  demoPresentationMode: boolean;
  /** Both given only inside the desktop shell: they let the chart end demo mode. */
  allowExitDemo?: boolean;
  onDemoPresentationModeChange?: (demo: boolean) => void;
  liveChartInvalidateKey: string;
  filters: ChartFilters;
}

const CHART_HEIGHT = 420;
const CHOICE_SEPARATOR = '\u241E';

/** Runs after two frames: a tab that was hidden has no size before that. */
function afterTwoFrames(fn: () => void): () => void {
  let second = 0;
  const first = requestAnimationFrame(() => {
    second = requestAnimationFrame(fn);
  });
  return () => {
    cancelAnimationFrame(first);
    cancelAnimationFrame(second);
  };
}

export function HourlyLapsScatterChart({
  embedded = false,
  workspaceVisible,
  demoPresentationMode: demo,
  allowExitDemo = false,
  onDemoPresentationModeChange,
  liveChartInvalidateKey,
  filters,
}: HourlyLapsScatterChartProps) {
  const { t } = useI18n();
  const dialog = useAppDialog();
  const [series, setSeries] = useState<PreparedSeries[] | null>(null);
  const [showZeros, setShowZeros] = useState(false);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  // Finished loads, shown as an attribute: scripted checks wait for a reload by it.
  const [loads, setLoads] = useState(0);
  const storedAnswer = useRef<ChartSeries[]>([]);
  const container = useRef<HTMLDivElement>(null);
  const chart = useRef<ChartInstance | null>(null);
  const loading = series === null;

  // The load reads these at the moment it finishes, not when it started.
  const latest = useRef({ filters, showZeros, t, dialog, allowExitDemo, onDemoPresentationModeChange, workspaceVisible });
  useEffect(() => {
    latest.current = { filters, showZeros, t, dialog, allowExitDemo, onDemoPresentationModeChange, workspaceVisible };
  });
  const [liveFailure] = useState(() => new LoadFailureNotice((message) => latest.current.dialog.alert(message)));

  const choiceKey = filters.appliedDeviceIds?.join(CHOICE_SEPARATOR) ?? 'all';
  const fromDay = dayKey(filters.rangeDateFrom);
  const toDay = dayKey(filters.rangeDateTo);
  // The live core answers only the chosen days, so a new range is a new load; the demo answer holds every day.
  const rangeKey = demo ? '' : `${fromDay}..${toDay}`;

  const lastLoadDemo = useRef<boolean | null>(null);
  // What the chart on screen was loaded for: a new answer for the same mode, devices and days is
  // a sampling tick's.
  const shownFor = useRef<string | null>(null);
  // The next drawing only adds a tick's samples to the one on screen (drawn without animation).
  const tickDrawing = useRef(false);
  useEffect(() => {
    if (lastLoadDemo.current !== null && lastLoadDemo.current !== demo) setSeries(null);
    lastLoadDemo.current = demo;
    const loadFor = `${demo}${CHOICE_SEPARATOR}${choiceKey}${CHOICE_SEPARATOR}${rangeKey}`;
    let cancelled = false;
    const { filters: f, t: tr, dialog: dlg, allowExitDemo: mayExit, onDemoPresentationModeChange: setDemo } = latest.current;
    const deviceIds = f.appliedDeviceIds && f.appliedDeviceIds.length > 0 ? f.appliedDeviceIds : null;
    let failed = false;
    // Marks of a load and its drawing, read by tests/e2e/cases/trend_chart.test.mjs.
    markLatest('trend-request');
    void loadTrendSeries({
      demo,
      deviceIds,
      fromDay,
      toDay,
      cancelled: () => cancelled,
      // In live mode the only alert is a failed load.
      alert: demo
        ? dlg.alert
        : (message) => {
            failed = true;
            return liveFailure.failed(message, latest.current.workspaceVisible);
          },
      t: tr,
      exitDemo: mayExit && setDemo ? () => setDemo(false) : undefined,
    }).then((outcome) => {
      if (cancelled || outcome.kind === 'cancelled') return;
      if (!failed) liveFailure.succeeded();
      markLatest('trend-reply');
      setLoads((n) => n + 1);
      const tick = shownFor.current === loadFor;
      shownFor.current = loadFor;
      const now = latest.current;
      if (outcome.kind !== 'answer') {
        storedAnswer.current = [];
        setSeries([]);
        if (outcome.kind === 'clear') now.filters.resetCalendarToEmpty();
        else now.filters.applyChartMetaFromSeries();
        return;
      }
      storedAnswer.current = outcome.answer;
      const prepared = prepareSeries(outcome.answer, now.showZeros);
      markLatest('trend-prepared');
      tickDrawing.current = tick;
      setSeries(prepared.series);
      if (prepared.series.length > 0 || prepared.anyValidTime) now.filters.applyChartMetaFromSeries();
      else now.filters.resetCalendarToEmpty();
    });
    return () => {
      cancelled = true;
    };
    // fromDay/toDay enter through rangeKey: in demo mode a new range needs no load.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [demo, liveChartInvalidateKey, choiceKey, rangeKey, liveFailure]);

  const firstZeroRun = useRef(true);
  useEffect(() => {
    if (firstZeroRun.current) {
      firstZeroRun.current = false;
      return;
    }
    if (storedAnswer.current.length === 0) return;
    const prepared = prepareSeries(storedAnswer.current, showZeros).series;
    setSeries(prepared);
    if (prepared.length > 0) latest.current.filters.applyChartMetaFromSeries();
  }, [showZeros]);

  const fromMs = filters.rangeDateFrom.getTime();
  const toMs = filters.rangeDateTo.getTime();
  const visible = useMemo(() => visibleSeries(series ?? [], fromMs, toMs), [series, fromMs, toMs]);
  const drawn = useMemo(() => visible.filter((s) => s.samples.length > 0), [visible]);
  const total = useMemo(() => totalSamples(visible), [visible]);
  const yMax = useMemo(() => yAxisMax(visible), [visible]);

  const drawnNames = useMemo(() => [...new Set(drawn.map((s) => s.name))], [drawn]);
  useEffect(() => {
    setHidden((h) => {
      const kept = [...h].filter((n) => drawnNames.includes(n));
      return kept.length === h.size ? h : new Set(kept);
    });
  }, [drawnNames]);
  const hiddenRef = useRef(hidden);
  useLayoutEffect(() => {
    hiddenRef.current = hidden;
  });

  // What the chart is to show next. A hidden tab has no size: a drawing made there would be made
  // again at the real size when it is shown, so it waits until then.
  const pendingDrawing = useRef<Omit<TrendOptionInput, 'hidden'> | null>(null);
  const showLatest = (instance: ChartInstance, el: HTMLElement) => {
    const input = pendingDrawing.current;
    if (!input) return fitChart(instance, el);
    if (!hasSize(el) || instance.isDisposed()) return;
    pendingDrawing.current = null;
    try {
      if (el.clientWidth !== instance.getWidth() || el.clientHeight !== instance.getHeight()) {
        // Emptied first, so the resize has nothing to draw and the new option is drawn once.
        instance.clear();
        instance.resize();
      }
      instance.setOption(trendOption({ ...input, hidden: hiddenRef.current }), { notMerge: true });
      markLatest('trend-drawn');
    } catch (error) {
      console.error('[HourlyLapsScatterChart] setOption failed', error);
    }
  };

  const stats = useMemo(() => (loading ? null : lapStats(drawn, hidden)), [loading, drawn, hidden]);
  const statTexts = statsTexts(stats);

  // The instance exists from the end of the first load until the chart leaves.
  useLayoutEffect(() => {
    const el = container.current;
    if (loading || !el) return;
    let instance: ChartInstance;
    try {
      if (!canvasAvailable()) throw new Error('no 2D canvas');
      echarts.getInstanceByDom(el)?.dispose();
      instance = echarts.init(el, undefined, { renderer: 'canvas' });
    } catch (error) {
      console.error('[HourlyLapsScatterChart] init failed', error);
      return;
    }
    chart.current = instance;
    const stopFollowing = followSize(el, () => showLatest(instance, el));
    const onZoom = () =>
      queueMicrotask(() => {
        if (instance.isDisposed()) return;
        const option = instance.getOption() as { dataZoom?: ZoomControlState[] };
        const current = zoomWindowOf(option.dataZoom ?? []);
        if (!current) return;
        const snapped = snapHourWindow(current);
        if (windowDiffers(snapped, current)) instance.dispatchAction({ type: 'dataZoom', startValue: snapped.start, endValue: snapped.end });
      });
    instance.on('datazoom', onZoom);
    const onFinished = () => markLatest('trend-finished');
    instance.on('finished', onFinished);
    return () => {
      instance.off('datazoom', onZoom);
      instance.off('finished', onFinished);
      stopFollowing();
      instance.dispose();
      chart.current = null;
    };
  }, [loading]);

  const texts = useMemo<TrendTexts>(
    () => ({
      axisX: t('chart.axis.dayClock'),
      axisY: t('chart.axis.lapsDelta'),
      empty: t('chart.empty'),
      captureDate: t('chart.tooltip.captureDate'),
      localTime: t('chart.tooltip.localTime'),
      hod: t('chart.tooltip.hod'),
      lapsInc: t('chart.tooltip.lapsInc'),
    }),
    [t],
  );

  // Drawn in the commit that shows the new statistics, so the two never disagree on screen.
  useLayoutEffect(() => {
    const instance = chart.current;
    const el = container.current;
    if (loading || !instance || !el) return;
    pendingDrawing.current = { drawn, total, yMax, demo, texts, animate: !tickDrawing.current };
    tickDrawing.current = false;
    showLatest(instance, el);
  }, [loading, drawn, total, yMax, demo, texts]);

  // A drawing that waited for the tab is made in the commit that shows it, so the points appear
  // with the tab; two frames later the size is checked again (it may still have been settling).
  useLayoutEffect(() => {
    if (!workspaceVisible) return;
    const show = () => {
      if (chart.current && container.current) showLatest(chart.current, container.current);
    };
    show();
    return afterTwoFrames(show);
  }, [workspaceVisible]);

  useEffect(() => {
    if (workspaceVisible) liveFailure.shown();
  }, [workspaceVisible, liveFailure]);

  const toggleName = (name: string) => {
    chart.current?.dispatchAction({ type: 'legendToggleSelect', name });
    setHidden((h) => {
      const next = new Set(h);
      if (!next.delete(name)) next.add(name);
      return next;
    });
  };

  const { saving, saveImage } = useChartImageSave(chart, 'hourly-laps-scatter');

  const statCells: StatCell[] = [
    { label: 'chart.stats.avgLabel', value: statTexts.avg, unit: 'chart.stats.unitLapsPerHour' },
    { label: 'chart.stats.maxLabel', value: statTexts.max, unit: 'chart.stats.unitLapsPerHour' },
    { label: 'chart.stats.minLabel', value: statTexts.min, unit: 'chart.stats.unitLapsPerHour' },
    { label: 'chart.stats.stdLabel', value: statTexts.std, unit: 'chart.stats.unitLapsPerHour' },
    { label: 'chart.stats.countLabel', value: statTexts.count, unit: 'chart.stats.unitPointsPerHour' },
  ];

  return (
    <ChartFrame
      label={t('scatter.ariaBusy')}
      busy={loading}
      testId="trend-chart"
      dataLoads={loads}
      embedded={embedded}
      filterBar={{ filters, showZeroValues: showZeros, onShowZeroValuesChange: setShowZeros }}
      save={{ disabled: false, saving, onSave: () => void saveImage() }}
      stats={{ testId: 'trend-stats', label: t('chart.statsBarAria'), cells: statCells }}
      chartHeight={CHART_HEIGHT}
    >
      <div
        role="figure"
        aria-label={t('scatter.figure', { count: series?.length ?? 0 })}
        ref={container}
        data-testid="trend-canvas"
        hidden={loading}
        style={{ height: CHART_HEIGHT, minHeight: CHART_HEIGHT, minWidth: 320 }}
      />
      {!loading && drawn.length > 0 && (
        <div
          role="group"
          aria-label={t('scatter.legendGroup')}
          className="grid max-h-[146px] gap-1 overflow-y-auto"
          style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(10rem, 1fr))' }}
        >
          {drawn.map((s) => {
            const off = hidden.has(s.name);
            return (
              <button
                key={s.deviceId}
                type="button"
                title={s.name}
                aria-pressed={!off}
                onClick={() => toggleName(s.name)}
                className={`flex min-w-0 items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-slate-100 ${off ? 'text-slate-400 line-through opacity-60' : 'text-slate-700'}`}
              >
                <span className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: s.color }} />
                <span className="truncate">{s.name}</span>
              </button>
            );
          })}
        </div>
      )}
    </ChartFrame>
  );
}
