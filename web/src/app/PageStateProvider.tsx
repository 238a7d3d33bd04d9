// The page-wide state the panels share, from the session store (./pageSession.ts), with what only
// React and the core can give it: the dialogs, the texts, the device-event subscriptions of a
// running collection and the tick timer. Panels do not read this directly: App.tsx maps it onto
// each panel's properties.
import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { SubscriptionScope, invokeCommand, isDesktopShell } from '../bridge';
import { tickPeriodMs } from '../features/collection/sampleRows';
import { useI18n } from '../i18n';
import { useAppDialog } from '../ui';
import { PageSession, type SessionSnapshot } from './pageSession';
import { takeLiveRowsRead } from './startupReads';

export interface PageState extends SessionSnapshot {
  /** The collection panel reports a started (true) or stopped (false) collection. */
  onCollectionChange: (collecting: boolean) => void;
  onIntervalMinChange: (minutes: number) => void;
  /** A row's collect switch; no command is sent. */
  onCollectChange: (id: string, collect: boolean) => void;
  /** Takes a device off the table and remembers it as hidden. */
  onRemoveDevice: (id: string) => void;
  /** Ends a collection before a factory reset: ble_stop_scan (failure ignored), then collecting off. */
  onStopCollecting: () => Promise<void>;
  /** After the live samples were deleted: forget hidden ids and rows; read again when live mode next begins. */
  onAfterLiveClear: () => void;
  onToggleDemoPreview: () => void;
  setDemoPreviewOpen: (open: boolean) => void;
}

const PageStateContext = createContext<PageState | null>(null);

const ignore = () => {};

export function PageStateProvider({ children }: { children: ReactNode }) {
  const dialog = useAppDialog();
  const { t } = useI18n();
  // Messages are looked up in the language active when they are shown.
  const tRef = useRef(t);
  useEffect(() => {
    tRef.current = t;
  });
  const [session] = useState(
    () =>
      new PageSession({
        desktopShell: isDesktopShell(),
        invoke: invokeCommand,
        alert: (message) => void dialog.alert(message),
        texts: (key, values) => tRef.current(key, values),
        now: () => new Date(),
        readLiveRows: takeLiveRowsRead,
      }),
  );
  useEffect(() => {
    session.start();
    return () => session.stop();
  }, [session]);
  const snapshot = useSyncExternalStore(session.subscribe, session.getSnapshot);
  const { collecting, intervalMin } = snapshot;

  // The device events of a running collection: one listener per event, all gone when it ends.
  useEffect(() => {
    if (!collecting) return;
    const scope = new SubscriptionScope();
    scope.listen('pelmora-device', session.deviceReported).catch(ignore);
    scope.listen('device-name-updated', session.nameUpdated).catch(ignore);
    scope.listen('device-init-ready', session.initReady).catch(ignore);
    return () => scope.close();
  }, [collecting, session]);

  // The tick timer, set again from the moment the interval changes.
  useEffect(() => {
    if (!collecting) return;
    const timer = window.setInterval(session.tick, tickPeriodMs(intervalMin));
    return () => window.clearInterval(timer);
  }, [collecting, intervalMin, session]);

  const value = useMemo<PageState>(
    () => ({
      ...snapshot,
      onCollectionChange: session.setCollecting,
      onIntervalMinChange: session.setIntervalMin,
      onCollectChange: session.setCollect,
      onRemoveDevice: session.removeDevice,
      onStopCollecting: session.stopCollecting,
      onAfterLiveClear: session.afterLiveClear,
      onToggleDemoPreview: session.toggleDemoPreview,
      setDemoPreviewOpen: session.setDemoPreviewOpen,
    }),
    [snapshot, session],
  );
  return <PageStateContext.Provider value={value}>{children}</PageStateContext.Provider>;
}

export function usePageState(): PageState {
  const value = useContext(PageStateContext);
  if (!value) throw new Error('usePageState must be used within PageStateProvider');
  return value;
}
