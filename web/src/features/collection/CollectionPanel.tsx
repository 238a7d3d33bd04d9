// The collection panel in the sidebar: the sampling interval, the start/stop button and the
// indicator of a running collection. The page state owns the collecting flag; this panel runs the
// switch and reports its outcome. When demo mode begins the page state stops the scan itself.
import { useEffect, useRef, useState } from 'react';
import { errorText, invokeCommand } from '../../bridge';
import { useI18n, type TextKey } from '../../i18n';
import { useAlertDemoBlocked, useAppDialog } from '../../ui';
import { intervalFromText, switchCollection, switchFailureAlert, type SwitchDirection } from './collectionControl';
import './collection.css';

export interface CollectionPanelProps {
  intervalMin: number;
  onIntervalMinChange: (minutes: number) => void;
  /** The page state owns the collecting flag; the panel shows it and reports each switch. */
  collecting: boolean;
  onCollectionChange: (collecting: boolean) => void;
  demoPresentationMode: boolean;
  demoHydrateBusy: boolean;
}

const BUTTON_LABEL: Record<'idle' | 'starting' | 'collecting' | 'stopping', TextKey> = {
  idle: 'collect.start',
  starting: 'collect.checkingBle',
  collecting: 'collect.stop',
  stopping: 'collect.processing',
};

export function CollectionPanel({
  intervalMin,
  onIntervalMinChange,
  collecting,
  onCollectionChange,
  demoPresentationMode,
  demoHydrateBusy,
}: CollectionPanelProps) {
  const { t } = useI18n();
  const dialog = useAppDialog();
  const alertDemoBlocked = useAlertDemoBlocked();
  const [pending, setPending] = useState<SwitchDirection | null>(null);
  // While the field has the focus it shows what the user typed, so clearing it to type a new
  // number does not put a 1 under the cursor; the accepted interval is reported on every change.
  const [draft, setDraft] = useState<string | null>(null);
  const busyRef = useRef(false);
  const demoRef = useRef(demoPresentationMode);
  demoRef.current = demoPresentationMode;
  const collectingRef = useRef(collecting);
  collectingRef.current = collecting;

  const busy = pending !== null;
  const state = pending === 'start' ? 'starting' : pending === 'stop' ? 'stopping' : collecting ? 'collecting' : 'idle';

  useEffect(() => {
    if (demoPresentationMode) setDraft(null);
  }, [demoPresentationMode]);

  const onClick = async () => {
    if (busyRef.current) return;
    if (demoRef.current) {
      await alertDemoBlocked();
      return;
    }
    const direction: SwitchDirection = collectingRef.current ? 'stop' : 'start';
    busyRef.current = true;
    setPending(direction);
    try {
      await switchCollection(direction);
      if (direction === 'start' && demoRef.current) {
        // Demo mode began while the scan was starting: it must not keep running behind the demo.
        invokeCommand('ble_stop_scan').catch(() => {});
      } else {
        onCollectionChange(direction === 'start');
      }
    } catch (error) {
      const text = errorText(error);
      await dialog.alert(t(switchFailureAlert(direction, text), { error: text }));
    } finally {
      busyRef.current = false;
      setPending(null);
    }
  };

  const onIntervalInput = (text: string) => {
    if (demoRef.current) {
      void alertDemoBlocked();
      return;
    }
    setDraft(text);
    onIntervalMinChange(intervalFromText(text));
  };

  return (
    <section data-testid="collection-panel" className="flex flex-col gap-3 px-4 pb-4">
      <h2 className="sticky top-0 z-10 bg-white pt-4 pb-1 text-sm font-semibold text-slate-900">{t('collect.title')}</h2>
      <label htmlFor="interval-min" className="text-xs font-medium text-slate-600">
        {t('collect.intervalLabel')}
      </label>
      <input
        id="interval-min"
        type="number"
        min={1}
        step={1}
        value={draft ?? String(intervalMin)}
        onChange={(e) => onIntervalInput(e.target.value)}
        onBlur={() => setDraft(null)}
        className="w-full rounded-md border border-slate-300 px-3 py-1.5 text-sm text-slate-900 focus:border-blue-500 focus:outline-none focus:ring-1 focus:ring-blue-500"
      />
      <button
        type="button"
        data-testid="collection-toggle"
        data-state={state}
        disabled={busy || (demoPresentationMode && demoHydrateBusy)}
        onClick={() => void onClick()}
        className={`w-full rounded-md px-4 py-2 text-sm font-medium text-white shadow-sm disabled:cursor-not-allowed disabled:opacity-60 ${
          state === 'collecting' ? 'bg-rose-600 hover:bg-rose-700' : 'bg-blue-600 hover:bg-blue-700'
        }`}
      >
        {t(BUTTON_LABEL[state])}
      </button>
      {!demoPresentationMode && collecting && !busy && <CollectingIndicator />}
    </section>
  );
}

function CollectingIndicator() {
  const { t } = useI18n();
  return (
    <div
      role="status"
      aria-live="polite"
      aria-label={t('collect.collectingAria')}
      title={t('collect.collectingSubtitle')}
      data-testid="collecting-indicator"
      className="flex overflow-hidden rounded-md border border-emerald-200 bg-emerald-50"
    >
      <span aria-hidden="true" className="w-1 shrink-0 bg-emerald-500" />
      <div className="flex items-start gap-2 px-3 py-2">
        <span aria-hidden="true" className="collecting-dot mt-1.5 h-2 w-2 shrink-0 rounded-full bg-emerald-500" />
        <div className="min-w-0">
          <p className="text-sm font-medium text-emerald-800">{t('collect.collectingTitle')}</p>
          <p className="text-xs text-emerald-700">{t('collect.indicatorSecondary')}</p>
        </div>
      </div>
    </div>
  );
}
