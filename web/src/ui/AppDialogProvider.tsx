import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { Modal } from './Modal';
import { installModalKeys } from './modalStack';

export interface ConfirmOptions {
  confirmText?: string;
  cancelText?: string;
  /** A confirmation the user cannot decline: no cancel button, and Escape does nothing. */
  hideCancel?: boolean;
}

/** One queued dialog. The message is fixed (already translated) when it is queued. */
export interface DialogRequest extends ConfirmOptions {
  id: number;
  kind: 'alert' | 'confirm';
  message: string;
  resolve: (confirmed: boolean) => void;
}

export interface AppDialog {
  /** Settles when the user has closed the alert. */
  alert: (message: string) => Promise<void>;
  /** true when confirmed, false when cancelled. */
  confirm: (message: string, options?: ConfirmOptions) => Promise<boolean>;
}

const AppDialogContext = createContext<AppDialog | null>(null);

/** Above the page, settings, update banner and toasts; below the download and rebuild modals. */
const DIALOG_LAYER = 10000;
const FOCUS_DELAY_MS = 50;

/** Shows alerts and confirmations one at a time, first in, first out. */
export function AppDialogProvider({ children }: { children: ReactNode }) {
  // The queue's key guard must come before any handler a panel registers (ui/modalStack.ts).
  installModalKeys();
  const [queue, setQueue] = useState<readonly DialogRequest[]>([]);
  const nextId = useRef(1);

  const enqueue = useCallback((request: Omit<DialogRequest, 'id'>) => {
    const entry = { ...request, id: nextId.current++ };
    setQueue((q) => [...q, entry]);
  }, []);

  const dialog = useMemo<AppDialog>(
    () => ({
      alert: (message) =>
        new Promise<void>((resolve) => enqueue({ kind: 'alert', message, resolve: () => resolve() })),
      confirm: (message, options = {}) =>
        new Promise<boolean>((resolve) =>
          enqueue({
            kind: 'confirm',
            message,
            resolve,
            confirmText: options.confirmText,
            cancelText: options.cancelText,
            hideCancel: options.hideCancel,
          }),
        ),
    }),
    [enqueue],
  );

  const current = queue[0];
  const close = useCallback((entry: DialogRequest, confirmed: boolean) => {
    setQueue((q) => (q[0] === entry ? q.slice(1) : q));
    entry.resolve(confirmed);
  }, []);

  return (
    <AppDialogContext.Provider value={dialog}>
      {children}
      {current && <DialogView key={current.id} request={current} onClose={close} />}
    </AppDialogContext.Provider>
  );
}

function DialogView({ request, onClose }: { request: DialogRequest; onClose: (r: DialogRequest, confirmed: boolean) => void }) {
  const { t } = useI18n();
  const mainButton = useRef<HTMLButtonElement>(null);
  const isConfirm = request.kind === 'confirm';
  const showCancel = isConfirm && !request.hideCancel;

  useEffect(() => {
    const timer = window.setTimeout(() => mainButton.current?.focus(), FOCUS_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, []);

  const confirmLabel = (isConfirm && request.confirmText) || t('filters.modal.confirm');
  const cancelLabel = request.cancelText || t('filters.modal.cancel');
  // Escape cancels (closes an alert), except on a confirmation the user cannot decline.
  const cancellable = !isConfirm || !request.hideCancel;
  return (
    <Modal
      layer={DIALOG_LAYER}
      backdrop="bg-slate-950/50"
      onClose={cancellable ? () => onClose(request, false) : undefined}
      backdropCloses={false}
      takesAllKeys
      role="alertdialog"
      describedBy={`app-dialog-message-${request.id}`}
      testId="app-dialog"
      className="flex w-full max-w-[32rem] flex-col rounded-lg bg-white shadow-xl"
      style={{ maxHeight: 'min(80vh, 560px)' }}
    >
      <p
        id={`app-dialog-message-${request.id}`}
        className="min-h-0 overflow-auto whitespace-pre-wrap break-words px-5 pt-5 pb-3 text-sm leading-relaxed text-slate-800"
      >
        {request.message}
      </p>
      <div className="flex justify-end gap-2 px-5 pb-4 pt-2">
        {showCancel && (
          <button
            type="button"
            className="rounded-md border border-slate-300 bg-white px-4 py-1.5 text-sm text-slate-700 hover:bg-slate-50"
            onClick={() => onClose(request, false)}
          >
            {cancelLabel}
          </button>
        )}
        <button
          ref={mainButton}
          type="button"
          className="rounded-md bg-blue-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-blue-700 focus:outline-none focus-visible:ring-2 focus-visible:ring-blue-400"
          onClick={() => onClose(request, true)}
        >
          {confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

export function useAppDialog(): AppDialog {
  const value = useContext(AppDialogContext);
  if (!value) throw new Error('useAppDialog must be used within AppDialogProvider');
  return value;
}
