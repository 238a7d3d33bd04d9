import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { errorText, invokeCommand, SubscriptionScope } from '../../bridge';
import { useI18n } from '../../i18n';
import { Modal } from '../../ui';
import { DeviceIdFilterInput } from './DeviceIdFilterInput';
import { LogAreaView, type LogHint } from './logView';
import { formatConnectionMetrics, readConnectionMetrics } from './metrics';

export interface BleScanLogModalProps {
  open: boolean;
  onClose: () => void;
  /** A collection runs in live mode. */
  scanActive: boolean;
}

/**
 * The live BLE trace with its filters and the connection metrics. Everything it holds lives in the
 * open panel only: closing unmounts it, so a reopened panel starts empty.
 */
export function BleScanLogModal({ open, onClose, scanActive }: BleScanLogModalProps) {
  const [openings, setOpenings] = useState(0);
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setOpenings((n) => n + 1);
  }
  if (!open) return null;
  return <OpenPanel key={openings} refreshToken={openings} onClose={onClose} scanActive={scanActive} />;
}

export default BleScanLogModal;

/** Level with the dialog queue, which opens above it when it shows a dialog. */
const DEBUG_PANEL_LAYER = 10000;

interface Drag {
  pointerId: number;
  startX: number;
  startY: number;
  from: { x: number; y: number };
}

function OpenPanel({ onClose, scanActive, refreshToken }: { onClose: () => void; scanActive: boolean; refreshToken: number }) {
  const { t } = useI18n();
  const [collectorsOnly, setCollectorsOnly] = useState(false);
  const [idFilter, setIdFilter] = useState('');
  const [listenFailure, setListenFailure] = useState<string | null>(null);
  const [metricsText, setMetricsText] = useState<string | null>(null);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [drag, setDrag] = useState<Drag | null>(null);
  const logArea = useRef<HTMLPreElement>(null);
  const logView = useRef<LogAreaView | null>(null);
  const tRef = useRef(t);
  useEffect(() => {
    tRef.current = t;
  });

  // The log area's lines are the view's, not React's: with the log full, a re-render per arriving
  // line (every line formatted, the whole text replaced) froze the window.
  useLayoutEffect(() => {
    logView.current = new LogAreaView(logArea.current!);
    return () => {
      logView.current = null;
    };
  }, []);

  useEffect(() => {
    const scope = new SubscriptionScope();
    scope.listen('ble-debug-log', (entry) => logView.current?.add(entry)).catch((error: unknown) => {
      if (!scope.isClosed) setListenFailure(tRef.current('ble.alertListenFail', { error: errorText(error) }));
    });
    return () => scope.close();
  }, []);

  const filters = useMemo(() => ({ collectorsOnly, idFilter }), [collectorsOnly, idFilter]);
  const describe = useCallback(
    (hint: LogHint) => (hint.key === 'ble.filterDeviceIdEmpty' ? t(hint.key, { id: hint.id }) : t(hint.key)),
    [t],
  );
  useLayoutEffect(() => logView.current?.configure(filters, scanActive, describe), [filters, scanActive, describe]);

  const metricsSeq = useRef(0);
  const showMetrics = useCallback(async () => {
    const seq = ++metricsSeq.current;
    let text: string;
    try {
      text = formatConnectionMetrics(readConnectionMetrics(await invokeCommand('ble_get_connection_metrics')), t);
    } catch (error) {
      text = t('ble.metricsFail', { error: errorText(error) });
    }
    if (seq === metricsSeq.current) setMetricsText(text);
  }, [t]);

  const startDrag = (e: React.PointerEvent<HTMLDivElement>) => {
    if ((e.target as Element).closest('button, input, label')) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDrag({ pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, from: offset });
  };
  const moveDrag = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    setOffset({ x: drag.from.x + e.clientX - drag.startX, y: drag.from.y + e.clientY - drag.startY });
  };
  const endDrag = () => setDrag(null);

  return (
    <Modal
      layer={DEBUG_PANEL_LAYER}
      backdrop="bg-slate-950/50"
      onClose={onClose}
      labelledBy="ble-debug-title"
      className="flex w-full max-w-[42rem] flex-col overflow-hidden rounded-lg bg-white shadow-2xl"
      style={{ height: 'min(592px, calc(100vh - 2rem))', transform: `translate(${offset.x}px, ${offset.y}px)` }}
  >
      <div
        className={`flex select-none items-center gap-3 border-b border-slate-200 px-4 py-2 ${drag ? 'cursor-grabbing' : 'cursor-grab'}`}
        onPointerDown={startDrag}
        onPointerMove={moveDrag}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        <h2 id="ble-debug-title" className="mr-auto text-sm font-semibold text-slate-800">
          {t('ble.title')}
        </h2>
        <label className="flex cursor-pointer items-center gap-1 text-xs text-slate-700">
          <input type="checkbox" checked={collectorsOnly} onChange={(e) => setCollectorsOnly(e.target.checked)} />
          {t('ble.filterDevices')}
        </label>
        <button type="button" className="rounded border border-slate-300 px-2 py-0.5 text-xs hover:bg-slate-100" onClick={() => void showMetrics()}>
          {t('ble.speed')}
        </button>
        <button type="button" className="rounded border border-slate-300 px-2 py-0.5 text-xs hover:bg-slate-100" onClick={() => logView.current?.clear()}>
          {t('ble.clearLog')}
        </button>
        <button type="button" className="rounded bg-slate-800 px-2 py-0.5 text-xs text-white hover:bg-slate-700" onClick={onClose}>
          {t('ble.close')}
        </button>
      </div>
      {listenFailure !== null ? (
        <p role="alert" className="border-b border-amber-200 bg-amber-50 px-4 py-1.5 text-xs text-amber-800">
          {listenFailure}
        </p>
      ) : (
        !scanActive && <p className="border-b border-blue-200 bg-blue-50 px-4 py-1.5 text-xs text-blue-800">{t('ble.hintNeedsScan')}</p>
      )}
      <div className="flex items-center gap-2 border-b border-slate-200 px-4 py-1.5 text-xs text-slate-700">
        <span>{t('ble.filterDeviceId')}</span>
        <DeviceIdFilterInput value={idFilter} onChange={setIdFilter} refreshToken={refreshToken} />
        {idFilter.trim() !== '' && (
          <button type="button" className="rounded border border-slate-300 px-2 py-0.5 hover:bg-slate-100" onClick={() => setIdFilter('')}>
            {t('ble.filterDeviceIdClear')}
          </button>
        )}
      </div>
      {metricsText !== null && (
        <p data-testid="ble-metrics" className="border-b border-slate-200 bg-slate-100 px-4 py-1.5 text-xs text-slate-700">
          {metricsText}
        </p>
      )}
      <pre
        ref={logArea}
        data-testid="ble-log"
        className="min-h-0 flex-1 overflow-auto bg-slate-900 px-3 py-2 font-mono text-[11px] leading-4 text-slate-100"
      />
    </Modal>
  );
}
