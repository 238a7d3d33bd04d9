// The page shell: sidebar, the four workspace tabs, start-up and the rebuild modal.
//
// Where the panels mount (each lives in web/src/features/<panel>/ and gets its properties here):
//   sidebar:  CollectionPanel (features/collection), SettingsButton (features/settings)
//   tabs:     DeviceTable (features/devices) in main-panel-devices, with the BLE debug panel
//             (features/debug) handed in; ChartPanel (./ChartPanel.tsx) with TrendChart and
//             MotionChart (features/charts) in main-panel-chart; ExportTab (features/export) in
//             main-panel-export; BuyPanel (features/buy) in main-panel-buy
//   update:   useStartupUpdateCheck, useBackgroundUpdatePoller, useForceUpdatePrompt,
//             useInteractiveUpdateCheck (handed to the settings) and UpdateReadyBanner (features/update)
// Features never import each other: what one needs of another comes through here. The shared page
// state (rows, demo mode, the collection) comes from usePageState (./PageStateProvider.tsx); the one
// chart-filter state from useChartFilters (shared/filters).
import { lazy, startTransition, Suspense, useState, type ReactNode } from 'react';
import { useI18n, type TextKey } from '../i18n';
import { BuyPanel } from '../features/buy';
import { useChartFilters } from '../shared/filters';
import { CollectionPanel } from '../features/collection/CollectionPanel';
import { DeviceTable, type DebugLogView } from '../features/devices/DeviceTable';
import { ExportTab } from '../features/export/ExportTab';
import { SettingsButton } from '../features/settings';
import {
  UpdateReadyBanner,
  useBackgroundUpdatePoller,
  useForceUpdatePrompt,
  useInteractiveUpdateCheck,
  useStartupUpdateCheck,
} from '../features/update';
import type { ChartView } from './ChartPanel';
import { MotionBackfillModal } from './MotionBackfillModal';
import { PageStateProvider, usePageState } from './PageStateProvider';
import { AppVersionLine, Sidebar } from './Sidebar';
import { useDeferredChartMount } from './useDeferredChartMount';
import { useMotionBackfill } from './useMotionBackfill';

// The chart library is more than half of the page's code and the chart panel mounts after the
// page is up, so its code is loaded then, not parsed before the first drawing of the page.
const ChartPanel = lazy(() => import('./ChartPanel').then((m) => ({ default: m.ChartPanel })));
// The BLE debug panel's code is only loaded when it is first opened.
const BleScanLogModal = lazy(() => import('../features/debug/BleScanLogModal'));

function debugLog(view: DebugLogView) {
  return (
    <Suspense fallback={null}>
      <BleScanLogModal open scanActive={view.scanActive} onClose={view.onClose} />
    </Suspense>
  );
}

export type TabId = 'devices' | 'chart' | 'export' | 'buy';

const TABS: readonly { id: TabId; label: TextKey }[] = [
  { id: 'devices', label: 'app.tabs.devices' },
  { id: 'chart', label: 'app.tabs.chart' },
  { id: 'export', label: 'app.tabs.export' },
  { id: 'buy', label: 'app.tabs.buy' },
];

export function App() {
  return (
    <PageStateProvider>
      <AppShell />
    </PageStateProvider>
  );
}

function AppShell() {
  const { t } = useI18n();
  const page = usePageState();
  const { desktopShell, demoPresentationMode } = page;
  const [activeTab, setActiveTab] = useState<TabId>('devices');
  const [chartView, setChartView] = useState<ChartView>('trend');

  // Start-up, side by side: update check, poller, rebuild check, the deferred chart panel; the
  // page state reads the live or demo rows itself.
  const onForceUpdateReady = useForceUpdatePrompt();
  useStartupUpdateCheck();
  useBackgroundUpdatePoller(onForceUpdateReady);
  const checkForUpdates = useInteractiveUpdateCheck();
  const backfill = useMotionBackfill(desktopShell);
  const { chartPanelMounted, mountChartPanel } = useDeferredChartMount();

  const filters = useChartFilters({ demoPresentationMode, liveChartInvalidateKey: page.liveChartInvalidateKey });
  const live = !demoPresentationMode;

  const selectTab = (tab: TabId) => {
    if (tab === 'chart') mountChartPanel();
    // Low priority: the click is answered before a panel's first drawing.
    startTransition(() => setActiveTab(tab));
  };

  const panels: Record<TabId, ReactNode> = {
    devices: (
      <DeviceTable
        rows={page.shownRows}
        scanActive={page.collecting && live}
        embedded
        demoPresentationMode={demoPresentationMode}
        onCollectChange={live ? page.onCollectChange : undefined}
        onRemoveDevice={live ? page.onRemoveDevice : undefined}
        debugLog={debugLog}
      />
    ),
    chart: chartPanelMounted ? (
      <Suspense fallback={null}>
        <ChartPanel
          active={activeTab === 'chart'}
          view={chartView}
          onViewChange={setChartView}
          desktopShell={desktopShell}
          demoPresentationMode={demoPresentationMode}
          setDemoPreviewOpen={page.setDemoPreviewOpen}
          liveChartInvalidateKey={page.liveChartInvalidateKey}
          motionBackfillInvalidateKey={backfill.motionBackfillInvalidateKey}
          filters={filters}
        />
      </Suspense>
    ) : null,
    export: (
      <ExportTab
        filters={filters}
        useDemoDatabase={demoPresentationMode}
        demoDataReady={page.demoDataReady}
        rowsForFallbackCsv={page.shownRows}
      />
    ),
    buy: <BuyPanel active={activeTab === 'buy'} />,
  };

  // While the rebuild modal shows, the page behind it cannot be reached by mouse or keyboard.
  const blocked = backfill.view.state !== 'hidden';
  return (
    <>
      <div inert={blocked} className="flex h-screen min-w-[1360px] overflow-hidden bg-slate-100 text-slate-800">
        <Sidebar
          collection={
            <CollectionPanel
              intervalMin={page.intervalMin}
              onIntervalMinChange={page.onIntervalMinChange}
              collecting={page.collecting}
              onCollectionChange={page.onCollectionChange}
              demoPresentationMode={demoPresentationMode}
              demoHydrateBusy={page.demoHydrateBusy}
            />
          }
          settings={
            <SettingsButton
              demoPresentationMode={demoPresentationMode}
              demoPreviewOpen={page.demoPreviewOpen}
              demoPreviewBusy={page.demoHydrateBusy && page.demoPreviewOpen}
              onToggleDemoPreview={desktopShell ? page.onToggleDemoPreview : undefined}
              collecting={page.collecting}
              onStopCollecting={page.onStopCollecting}
              onAfterLiveClear={page.onAfterLiveClear}
              onCheckForUpdates={checkForUpdates}
            />
          }
          version={<AppVersionLine desktopShell={desktopShell} />}
        />
        <main aria-label={t('app.workAreaAria')} className="flex min-w-0 flex-1 flex-col">
          <div role="tablist" aria-label={t('app.tabNavAria')} className="flex shrink-0 gap-1 border-b border-slate-200 bg-white px-4 pt-2">
            {TABS.map((tab) => {
              const selected = activeTab === tab.id;
              return (
                <button
                  key={tab.id}
                  id={`main-tab-${tab.id}`}
                  type="button"
                  role="tab"
                  aria-selected={selected}
                  aria-controls={`main-panel-${tab.id}`}
                  onClick={() => selectTab(tab.id)}
                  className={`rounded-t-md border-b-2 px-4 py-2 text-sm ${selected ? 'border-blue-600 font-medium text-blue-700' : 'border-transparent text-slate-600 hover:bg-slate-50 hover:text-slate-900'}`}
                >
                  {t(tab.label)}
                </button>
              );
            })}
          </div>
          <div id="main-workspace-panel" className="relative min-h-0 flex-1">
            {TABS.map((tab) => {
              const selected = activeTab === tab.id;
              return (
                <section
                  key={tab.id}
                  id={`main-panel-${tab.id}`}
                  role="tabpanel"
                  aria-labelledby={`main-tab-${tab.id}`}
                  hidden={!selected}
                  aria-hidden={!selected}
                  inert={!selected}
                  className="absolute inset-0 overflow-auto"
                >
                  {panels[tab.id]}
                </section>
              );
            })}
          </div>
        </main>
        <UpdateReadyBanner />
      </div>
      <MotionBackfillModal backfill={backfill} />
    </>
  );
}
