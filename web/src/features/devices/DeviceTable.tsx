// The device table of the Devices tab: one row per device with its signal, counts, speed and
// readiness, and the per-device actions. The rows come from the page state; the table keeps only
// the state of its actions. Device names come from the radio and are only ever rendered as text.
import { useEffect, useRef, type ReactNode } from 'react';
import { Lightbulb, Pencil, RefreshCw, X } from 'lucide-react';
import type { PageDeviceRow } from '../../shared/pageRows';
import { useI18n, type TextKey } from '../../i18n';
import { StatusToast } from '../../ui';
import { formatSpeed, MAX_DEVICE_NAME_CHARS, NO_VALUE, shownCount } from './deviceRules';
import { SignalStrength } from './SignalStrength';
import { useDeviceActions, type DeviceActions } from './useDeviceActions';
import './devices.css';

/** What the table hands the BLE debug panel while it is open. */
export interface DebugLogView {
  scanActive: boolean;
  onClose: () => void;
}

export interface DeviceTableProps {
  rows: readonly PageDeviceRow[];
  /** A collection runs and demo mode is off. */
  scanActive: boolean;
  embedded: boolean;
  demoPresentationMode: boolean;
  /** Given only in live mode. */
  onCollectChange?: (id: string, collect: boolean) => void;
  /** Given only in live mode. */
  onRemoveDevice?: (id: string) => void;
  /** Draws the BLE debug panel, which the page shell brings (a feature of its own). */
  debugLog: (view: DebugLogView) => ReactNode;
}

const COLUMNS: readonly { key: TextKey; align?: 'center' | 'right' }[] = [
  { key: 'devices.th.collect', align: 'center' },
  { key: 'devices.th.name' },
  { key: 'devices.th.signal' },
  { key: 'devices.th.incremental', align: 'right' },
  { key: 'devices.th.today', align: 'right' },
  { key: 'devices.th.speed', align: 'right' },
  { key: 'devices.th.updated' },
  { key: 'devices.th.sync' },
  { key: 'devices.th.flash', align: 'center' },
  { key: 'devices.th.syncTime', align: 'center' },
  { key: 'devices.th.remove', align: 'center' },
];

const ALIGN = { center: 'text-center', right: 'text-right' } as const;

export function DeviceTable({ rows, scanActive, embedded, demoPresentationMode, onCollectChange, onRemoveDevice, debugLog }: DeviceTableProps) {
  const { t } = useI18n();
  const actions = useDeviceActions({ rows, scanActive, demoPresentationMode, onRemoveDevice });
  // When the table first showed, for the start-up measurement (tests/e2e/measure_page.mjs).
  useEffect(() => {
    performance.mark('device-table-shown');
  }, []);

  const online = rows.filter((r) => r.live).length;
  return (
    <div data-testid="device-table" className={`flex h-full min-h-0 flex-col ${embedded ? '' : 'rounded-lg border border-slate-200 bg-white shadow-sm'}`}>
      <header className="flex shrink-0 items-center gap-3 px-5 pt-4 pb-3">
        <h2 className="text-base font-semibold text-slate-900">{t('devices.title')}</h2>
        <span data-testid="device-count-badge" className="rounded-full bg-slate-200 px-2.5 py-0.5 text-xs text-slate-700">
          {t('devices.countBadgeTpl', { count: rows.length, online, offline: rows.length - online })}
        </span>
        {demoPresentationMode && (
          <span data-testid="device-demo-badge" className="rounded-full bg-violet-100 px-2.5 py-0.5 text-xs font-medium text-violet-700">
            {t('devices.demoBadge')}
          </span>
        )}
      </header>
      <div className="min-h-0 flex-1 overflow-auto px-5">
        <table className="w-full border-separate border-spacing-0 text-sm">
          <thead>
            <tr>
              {COLUMNS.map((c) => (
                <th
                  key={c.key}
                  scope="col"
                  className={`sticky top-0 z-10 border-b border-slate-200 bg-slate-50 px-2 py-2 text-xs font-medium text-slate-600 ${c.align ? ALIGN[c.align] : 'text-left'}`}
                >
                  {t(c.key)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr>
                <td colSpan={COLUMNS.length} className="px-3 py-10 text-center text-slate-500">
                  {t('devices.noDevicesTitle')}
                </td>
              </tr>
            ) : (
              rows.map((row) => (
                <DeviceRow key={row.id} row={row} actions={actions} demoPresentationMode={demoPresentationMode} onCollectChange={onCollectChange} canRemove={!!onRemoveDevice} />
              ))
            )}
          </tbody>
        </table>
      </div>
      <footer className="flex shrink-0 justify-end border-t border-slate-200 px-5 py-2.5">
        <button
          type="button"
          data-testid="device-debug-button"
          disabled={actions.busy}
          onClick={actions.openDebug}
          className="rounded-md border border-slate-300 bg-white px-3 py-1.5 text-xs text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {t('devices.footerDebug')}
        </button>
      </footer>
      {actions.debugOpen && debugLog({ scanActive, onClose: actions.closeDebug })}
      <StatusToast open={actions.connectingNotice} message={t('devices.connectingToast')} variant="loading" />
      <StatusToast open={actions.syncMessage !== null} message={actions.syncMessage ?? ''} variant="success" autoHideMs={2500} onClose={actions.hideSyncMessage} />
    </div>
  );
}

interface DeviceRowProps {
  row: PageDeviceRow;
  actions: DeviceActions;
  demoPresentationMode: boolean;
  onCollectChange?: (id: string, collect: boolean) => void;
  canRemove: boolean;
}

const ICON_BUTTON =
  'inline-flex h-7 w-7 items-center justify-center rounded-md text-slate-600 hover:bg-slate-100 hover:text-slate-900 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent';

function DeviceRow({ row, actions, demoPresentationMode, onCollectChange, canRemove }: DeviceRowProps) {
  const { t } = useI18n();
  const offline = !row.live;
  const actionsDisabled = offline || demoPresentationMode || actions.busy || !row.initReady;
  // The tooltip of the rename and clock buttons: why they cannot be used, or what they do.
  const readinessHint = (readyText: TextKey) => t(offline ? 'devices.offlineHint' : row.initReady ? readyText : 'devices.initBlockedHint');
  const name = { name: row.name };
  const flashing = actions.flashingId === row.id;
  const connecting = actions.connectingId === row.id;
  const syncing = actions.syncingId === row.id;
  const cell = 'border-b border-slate-100 px-2 py-2 align-middle';

  let flashTitle: string;
  let flashLabel: string;
  if (offline) flashTitle = flashLabel = t('devices.offlineHint');
  else if (!row.initReady) [flashTitle, flashLabel] = [t('devices.initBlockedHint'), t('devices.flashAria.ariaSyncingNameTpl', name)];
  else if (flashing) [flashTitle, flashLabel] = [t('devices.flash.running'), t('devices.flashAria.ariaFlashingNameTpl', name)];
  else if (connecting) [flashTitle, flashLabel] = [t('devices.flash.connectingShort'), t('devices.flashAria.ariaConnectingNameTpl', name)];
  else [flashTitle, flashLabel] = [t('devices.flash.idle'), t('devices.flashAria.ariaIdleNameTpl', name)];

  return (
    <tr
      data-testid="device-row"
      data-device-id={row.id}
      data-offline={offline}
      title={offline ? t('devices.offlineHint') : undefined}
      className={offline ? 'bg-slate-50 text-slate-400' : 'bg-white text-slate-800'}
    >
      <td className={`${cell} text-center`}>
        <CollectCheckbox row={row} disabled={offline || demoPresentationMode || !onCollectChange} onCollectChange={onCollectChange} />
      </td>
      <td className={`${cell} max-w-[220px]`}>
        {actions.editingId === row.id ? (
          <NameEditor row={row} actions={actions} />
        ) : (
          <div className="flex min-w-0 items-center gap-1">
            <span data-testid="device-name" className="min-w-0 truncate font-medium">
              {row.name}
            </span>
            <button
              type="button"
              className={ICON_BUTTON}
              disabled={actionsDisabled}
              title={readinessHint('devices.renameTitleIdle')}
              aria-label={t('devices.modifyNameAriaTpl', name)}
              onClick={() => actions.openEditor(row)}
            >
              <Pencil aria-hidden="true" className="h-3.5 w-3.5" />
            </button>
          </div>
        )}
        <div className="text-xs text-slate-500">
          {t('devices.row.idPrefix')}: <span className="font-mono">{row.id}</span>
        </div>
      </td>
      <td className={cell}>
        <SignalStrength rssi={row.rssi} muted={offline} />
      </td>
      <td className={`${cell} text-right tabular-nums`}>{shownCount(row.incremental)}</td>
      <td className={`${cell} text-right tabular-nums`}>{shownCount(row.todayCount)}</td>
      <td className={`${cell} whitespace-nowrap text-right tabular-nums`}>{formatSpeed(row.speed, t('devices.speedLapsMin'))}</td>
      <td className={`${cell} whitespace-nowrap tabular-nums`}>{row.updatedAt ?? NO_VALUE}</td>
      <td className={cell}>
        <SyncBadge row={row} />
      </td>
      <td className={`${cell} text-center`}>
        <button
          type="button"
          data-testid="device-flash"
          className={`${ICON_BUTTON} ${connecting ? 'disabled:opacity-100' : ''}`}
          disabled={actionsDisabled}
          aria-busy={connecting || undefined}
          title={flashTitle}
          aria-label={flashLabel}
          onClick={() => void actions.flash(row.id)}
        >
          <Lightbulb aria-hidden="true" className={`h-4 w-4 ${flashing ? 'animate-flash-led' : ''}`} />
        </button>
      </td>
      <td className={`${cell} text-center`}>
        <button
          type="button"
          data-testid="device-sync-time"
          className="inline-flex items-center gap-1 whitespace-nowrap rounded-md border border-slate-300 px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent"
          disabled={actionsDisabled}
          title={readinessHint('devices.syncTimeTitleLong')}
          aria-label={t('devices.syncTimeAriaTpl', name)}
          onClick={() => void actions.syncClock(row.id)}
        >
          <RefreshCw aria-hidden="true" className={`h-3.5 w-3.5 ${syncing ? 'animate-spin' : ''}`} />
          {t(syncing ? 'devices.syncTimeBusy' : 'devices.syncTimeButton')}
        </button>
      </td>
      <td className={`${cell} text-center`}>
        <button
          type="button"
          data-testid="device-remove"
          className={`${ICON_BUTTON} hover:text-rose-600`}
          disabled={demoPresentationMode || !canRemove || actions.busy}
          title={t('devices.removeTitle')}
          aria-label={t('devices.removeAriaTpl', name)}
          onClick={() => void actions.remove(row)}
        >
          <X aria-hidden="true" className="h-4 w-4" />
        </button>
      </td>
    </tr>
  );
}

function CollectCheckbox({ row, disabled, onCollectChange }: { row: PageDeviceRow; disabled: boolean; onCollectChange?: (id: string, collect: boolean) => void }) {
  const { t } = useI18n();
  const checked = row.collect !== false;
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      data-testid="device-collect"
      disabled={disabled}
      title={t(checked ? 'devices.collectOnHint' : 'devices.collectOffHint')}
      aria-label={t('devices.collectAriaTpl', { name: row.name })}
      onClick={() => onCollectChange?.(row.id, !checked)}
      className={`inline-flex h-4 w-4 items-center justify-center rounded border disabled:cursor-not-allowed disabled:opacity-50 ${
        checked ? 'border-blue-600 bg-blue-600 text-white' : 'border-slate-400 bg-white'
      }`}
    >
      {checked && (
        <svg aria-hidden="true" viewBox="0 0 12 12" className="h-3 w-3" fill="none" stroke="currentColor" strokeWidth={2}>
          <path d="M2.5 6.5l2.5 2.5 4.5-5" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      )}
    </button>
  );
}

function SyncBadge({ row }: { row: PageDeviceRow }) {
  const { t } = useI18n();
  const [key, colours] = !row.live
    ? (['devices.syncBadgeOffline', 'bg-slate-200 text-slate-600'] as const)
    : row.initReady
      ? (['devices.syncBadgeReady', 'bg-emerald-100 text-emerald-700'] as const)
      : (['devices.syncBadgePending', 'bg-amber-100 text-amber-700'] as const);
  return (
    <span data-testid="device-sync-badge" className={`whitespace-nowrap rounded-full px-2 py-0.5 text-xs font-medium ${colours}`}>
      {t(key)}
    </span>
  );
}

function NameEditor({ row, actions }: { row: PageDeviceRow; actions: DeviceActions }) {
  const { t } = useI18n();
  const input = useRef<HTMLInputElement>(null);
  const saving = actions.renamingId === row.id;
  useEffect(() => {
    input.current?.focus();
  }, []);
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center gap-1">
        <input
          ref={input}
          type="text"
          data-testid="device-name-input"
          value={actions.editText}
          disabled={saving}
          aria-label={t('devices.editNameDeviceTpl', { id: row.id })}
          onChange={(e) => actions.setEditText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void actions.saveName(row.id);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              actions.closeEditor();
            }
          }}
          className="w-36 min-w-0 rounded border border-slate-300 px-2 py-1 text-sm text-slate-900 focus:border-blue-500 focus:outline-none"
        />
        <button
          type="button"
          disabled={saving}
          onClick={() => void actions.saveName(row.id)}
          className="whitespace-nowrap rounded bg-blue-600 px-2 py-1 text-xs text-white hover:bg-blue-700 disabled:opacity-50"
        >
          {t(saving ? 'devices.renameSaving' : 'devices.renameSave')}
        </button>
        <button
          type="button"
          disabled={saving}
          onClick={actions.closeEditor}
          className="whitespace-nowrap rounded border border-slate-300 px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50"
        >
          {t('devices.cancel')}
        </button>
      </div>
      <span className="text-xs text-slate-500">{t('devices.maxCharsTpl', { max: MAX_DEVICE_NAME_CHARS })}</span>
    </div>
  );
}
