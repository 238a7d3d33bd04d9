import { useEffect } from 'react';

export interface StatusToastProps {
  open: boolean;
  message: string;
  variant?: 'loading' | 'success';
  /** With onClose: onClose runs this many ms after the toast opens. */
  autoHideMs?: number;
  onClose?: () => void;
}

const TOAST_LAYER = 100;

/** A small notice at the top centre of the page; it takes no clicks. */
export function StatusToast({ open, message, variant = 'loading', autoHideMs, onClose }: StatusToastProps) {
  // A change of the delay or of the handler restarts the wait; closing cancels it.
  useEffect(() => {
    if (!open || autoHideMs === undefined || !onClose) return;
    const timer = window.setTimeout(onClose, autoHideMs);
    return () => window.clearTimeout(timer);
  }, [open, autoHideMs, onClose]);

  if (!open) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="status-toast"
      data-variant={variant}
      className="pointer-events-none fixed left-1/2 top-5 flex -translate-x-1/2 flex-col items-center gap-2 rounded-lg bg-slate-900/90 px-5 py-3 text-sm text-white shadow-lg"
      style={{ zIndex: TOAST_LAYER }}
    >
      {variant === 'success' ? (
        <svg aria-hidden="true" viewBox="0 0 24 24" className="h-6 w-6 text-emerald-400" fill="none" stroke="currentColor" strokeWidth={2.5}>
          <path d="M5 12.5l4.5 4.5L19 7.5" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      ) : (
        <span aria-hidden="true" className="h-6 w-6 animate-spin rounded-full border-2 border-white/30 border-t-white" />
      )}
      <span className="whitespace-nowrap">{message}</span>
    </div>
  );
}
