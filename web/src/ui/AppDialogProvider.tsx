import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useI18n } from '../i18n';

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

/** Elements that may take the keyboard focus inside a dialog box. */
const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Marks a layer that lies above the dialogs (the motion-event rebuild modal): the dialog queue
 * leaves its keys and its focus alone.
 */
export const ABOVE_DIALOGS_ATTRIBUTE = 'data-above-dialogs';

// The page's one key and focus guard while a dialog shows. It is registered on window in the
// capture phase when the first provider renders, before any panel can register a handler of its
// own, so an open dialog sees Escape, Tab and every other key first. Registering it only when a
// dialog opened would put it after the page's earlier handlers.
let dialogGuard: { keydown: (event: KeyboardEvent) => void; focusin: (event: FocusEvent) => void } | null = null;
const onWindowKeyDown = (event: KeyboardEvent) => dialogGuard?.keydown(event);
const onWindowFocusIn = (event: FocusEvent) => dialogGuard?.focusin(event);

function installDialogGuard(): void {
  if (typeof window === 'undefined') return;
  // Adding the same listener twice is a no-op, so re-renders keep the first position.
  window.addEventListener('keydown', onWindowKeyDown, true);
  window.addEventListener('focusin', onWindowFocusIn, true);
}

function inUpperLayer(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(`[${ABOVE_DIALOGS_ATTRIBUTE}]`) !== null;
}

/** Moves the focus to the next (or previous) focusable element of the box, wrapping around. */
function cycleFocus(box: HTMLElement, backwards: boolean): void {
  const items = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)];
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? (backwards ? items.length - 1 : 0) : (at + (backwards ? -1 : 1) + items.length) % items.length;
  items[next]?.focus();
}

/** Shows alerts and confirmations one at a time, first in, first out. */
export function AppDialogProvider({ children }: { children: ReactNode }) {
  installDialogGuard();
  const [queue, setQueue] = useState<readonly DialogRequest[]>([]);
  const nextId = useRef(1);
  const box = useRef<HTMLDivElement>(null);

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

  // The guard reads the dialog on screen now, not the one of an earlier render.
  const currentRef = useRef(current);
  currentRef.current = current;
  useEffect(() => {
    const guard = {
      keydown(event: KeyboardEvent) {
        const request = currentRef.current;
        if (!request || inUpperLayer(event.target)) return;
        // Nothing behind an open dialog sees a key; the dialog's own buttons still get their clicks.
        event.stopImmediatePropagation();
        if (event.key === 'Escape') {
          event.preventDefault();
          if (request.kind === 'alert' || !request.hideCancel) close(request, false);
        } else if (event.key === 'Tab') {
          event.preventDefault();
          if (box.current) cycleFocus(box.current, event.shiftKey);
        }
      },
      focusin(event: FocusEvent) {
        const request = currentRef.current;
        const target = event.target;
        if (!request || !box.current || inUpperLayer(target)) return;
        if (target instanceof Node && box.current.contains(target)) return;
        cycleFocus(box.current, false);
      },
    };
    dialogGuard = guard;
    return () => {
      if (dialogGuard === guard) dialogGuard = null;
    };
  }, [close]);

  return (
    <AppDialogContext.Provider value={dialog}>
      {children}
      {current && <DialogView key={current.id} request={current} onClose={close} boxRef={box} />}
    </AppDialogContext.Provider>
  );
}

function DialogView({
  request,
  onClose,
  boxRef,
}: {
  request: DialogRequest;
  onClose: (r: DialogRequest, confirmed: boolean) => void;
  boxRef: RefObject<HTMLDivElement | null>;
}) {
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
  return (
    <div
      className="fixed inset-0 flex items-center justify-center bg-slate-950/50 p-4"
      style={{ zIndex: DIALOG_LAYER }}
    >
      <div
        ref={boxRef}
        role="alertdialog"
        aria-modal="true"
        aria-describedby={`app-dialog-message-${request.id}`}
        data-testid="app-dialog"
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
      </div>
    </div>
  );
}

export function useAppDialog(): AppDialog {
  const value = useContext(AppDialogContext);
  if (!value) throw new Error('useAppDialog must be used within AppDialogProvider');
  return value;
}
