// The device actions of the table (flash, rename, clock, remove, the debug panel) and the state
// they share. At most one device action runs at a time; the busy mark is also kept in a ref, so a
// second click that arrives before React re-renders is refused too.
import { useCallback, useRef, useState } from 'react';
import { errorText, invokeCommand, isDesktopShell, useCoreEvent } from '../../bridge';
import { useI18n, type TextKey } from '../../i18n';
import type { PageDeviceRow } from '../../shared/pageRows';
import { useAlertDemoBlocked, useAppDialog } from '../../ui';
import { isReplyTimeout, MAX_DEVICE_NAME_CHARS, validateDeviceNameInput } from './deviceRules';

export interface DeviceActionsInput {
  rows: readonly PageDeviceRow[];
  scanActive: boolean;
  demoPresentationMode: boolean;
  onRemoveDevice?: (id: string) => void;
}

type Action = 'flash' | 'rename' | 'sync';
const NEED_SCAN: Record<Action, TextKey> = {
  flash: 'devices.needScanFlash',
  rename: 'devices.needScanShort',
  sync: 'devices.needScanSync',
};

export function useDeviceActions({ rows, scanActive, demoPresentationMode, onRemoveDevice }: DeviceActionsInput) {
  const { t } = useI18n();
  const dialog = useAppDialog();
  const alertDemoBlocked = useAlertDemoBlocked();

  const [syncingId, setSyncingId] = useState<string | null>(null);
  const [connectingId, setConnectingId] = useState<string | null>(null);
  const [flashingId, setFlashingId] = useState<string | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [connectingNotice, setConnectingNotice] = useState(false);
  const [syncMessage, setSyncMessage] = useState<string | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editText, setEditText] = useState('');
  const [debugOpen, setDebugOpen] = useState(false);

  // The latest values for handlers that run after awaits.
  const latest = useRef({ rows, scanActive, demoPresentationMode, onRemoveDevice, editingId });
  latest.current = { rows, scanActive, demoPresentationMode, onRemoveDevice, editingId };
  const actionRunning = useRef(false);

  const busy = syncingId !== null || connectingId !== null || renamingId !== null;

  // Only the desktop shell has events; a plain browser is told nothing it cannot do.
  const [desktopShell] = useState(isDesktopShell);
  useCoreEvent(
    'flash-led-started',
    (notice) => {
      if (typeof notice?.deviceId !== 'string') return;
      setFlashingId(notice.deviceId);
      setConnectingNotice(false);
    },
    desktopShell,
  );

  /** The checks every device action starts with; false (after its alert) when one refuses. */
  const admitted = (action: Action, deviceId: string): boolean => {
    const now = latest.current;
    if (now.demoPresentationMode) {
      void alertDemoBlocked();
      return false;
    }
    if (!now.scanActive) {
      void dialog.alert(t(NEED_SCAN[action]));
      return false;
    }
    const row = now.rows.find((r) => r.id === deviceId);
    if (row && !row.live) {
      void dialog.alert(t('devices.offlineHint'));
      return false;
    }
    if (row && !row.initReady) {
      void dialog.alert(t('devices.initBlockedHint'));
      return false;
    }
    return !actionRunning.current;
  };

  const flash = async (deviceId: string) => {
    if (!admitted('flash', deviceId)) return;
    actionRunning.current = true;
    setConnectingId(deviceId);
    setFlashingId(null);
    let failure: string | null = null;
    try {
      const connected = await invokeCommand('ble_is_device_connected', { deviceId });
      if (connected === false) setConnectingNotice(true);
      await invokeCommand('ble_flash_device_led', { deviceId });
    } catch (error) {
      failure = errorText(error);
    }
    setConnectingNotice(false);
    setConnectingId(null);
    setFlashingId(null);
    actionRunning.current = false;
    if (failure !== null && !isReplyTimeout(failure)) void dialog.alert(t('devices.flashFail', { msg: failure }));
  };

  const saveName = async (deviceId: string) => {
    if (!admitted('rename', deviceId)) return;
    const check = validateDeviceNameInput(editText);
    if (!check.ok) {
      void dialog.alert(t(check.message, { max: MAX_DEVICE_NAME_CHARS }));
      return;
    }
    actionRunning.current = true;
    setRenamingId(deviceId);
    let failure: string | null = null;
    try {
      await invokeCommand('ble_set_device_name', { deviceId, name: check.name });
    } catch (error) {
      failure = errorText(error);
    }
    setRenamingId(null);
    actionRunning.current = false;
    if (failure !== null) void dialog.alert(t('devices.renameFail', { error: failure }));
    else if (latest.current.editingId === deviceId) setEditingId(null);
  };

  const syncClock = async (deviceId: string) => {
    if (!admitted('sync', deviceId)) return;
    actionRunning.current = true;
    setSyncingId(deviceId);
    try {
      const text = await invokeCommand('ble_sync_device_time', { deviceId });
      setSyncMessage(typeof text === 'string' ? text : String(text));
    } catch (error) {
      void dialog.alert(t('devices.syncFail', { error: errorText(error) }));
    } finally {
      setSyncingId(null);
      actionRunning.current = false;
    }
  };

  const remove = async (row: PageDeviceRow) => {
    if (latest.current.demoPresentationMode) {
      await alertDemoBlocked();
      return;
    }
    if (!latest.current.onRemoveDevice) return;
    const confirmed = await dialog.confirm(t('devices.removeConfirm', { name: row.name }), {
      confirmText: t('devices.removeConfirmYes'),
      cancelText: t('devices.cancel'),
    });
    if (!confirmed) return;
    if (latest.current.editingId === row.id) setEditingId(null);
    latest.current.onRemoveDevice?.(row.id);
  };

  const openEditor = (row: PageDeviceRow) => {
    setEditingId(row.id);
    setEditText(row.name);
  };
  const closeEditor = useCallback(() => setEditingId(null), []);

  const openDebug = () => {
    if (latest.current.demoPresentationMode) {
      void alertDemoBlocked();
      return;
    }
    setDebugOpen(true);
  };
  const closeDebug = useCallback(() => setDebugOpen(false), []);
  const hideSyncMessage = useCallback(() => setSyncMessage(null), []);

  return {
    busy,
    syncingId,
    connectingId,
    flashingId,
    renamingId,
    connectingNotice,
    syncMessage,
    hideSyncMessage,
    editingId,
    editText,
    setEditText,
    openEditor,
    closeEditor,
    debugOpen,
    openDebug,
    closeDebug,
    flash,
    saveName,
    syncClock,
    remove,
  };
}

export type DeviceActions = ReturnType<typeof useDeviceActions>;
