import { useEffect, useRef } from 'react';
import { useI18n } from '../i18n';
import { Modal } from '../ui';
import { REBUILD_MODAL_LAYER } from './layers';
import type { MotionBackfill } from './useMotionBackfill';

/** The rebuild modal: running, failed (with Retry) or done (with OK). The page behind cannot be used. */
export function MotionBackfillModal({ backfill }: { backfill: MotionBackfill }) {
  const { t } = useI18n();
  const { view, retry, close } = backfill;
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (view.state === 'error' || view.state === 'done') button.current?.focus();
  }, [view.state]);

  if (view.state === 'hidden') return null;
  let text: string;
  if (view.state === 'running') text = t('motion.backfill.running');
  else if (view.state === 'error') text = t('motion.backfill.error', { error: view.error });
  else if (view.result.performed) text = t('motion.backfill.done', { count: view.result.importedEvents });
  else text = t('motion.backfill.alreadyDone');

  return (
    <Modal
      layer={REBUILD_MODAL_LAYER}
      backdrop="bg-slate-950/70"
      aboveDialogs
      labelledBy="motion-backfill-title"
      busy={view.state === 'running'}
      testId="motion-backfill-modal"
      className="w-full max-w-md rounded-lg bg-white p-5 text-slate-800 shadow-xl"
  >
      <h2 id="motion-backfill-title" className="mb-3 text-base font-semibold">
        {t('motion.backfill.title')}
      </h2>
      <p
        data-testid="motion-backfill-text"
        className={`whitespace-pre-wrap break-words text-sm leading-relaxed ${view.state === 'error' ? 'text-red-700' : ''}`}
      >
        {text}
      </p>
      {view.state === 'running' && (
        <div className="mt-4 h-1 overflow-hidden rounded bg-slate-200">
          <div className="h-full w-1/3 animate-pulse rounded bg-blue-500" />
        </div>
      )}
      {view.state !== 'running' && (
        <div className="mt-4 flex justify-end">
          <button
            ref={button}
            type="button"
            onClick={view.state === 'error' ? retry : close}
            className="rounded-md bg-blue-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-blue-700 focus:outline-none focus-visible:ring-2 focus-visible:ring-blue-400"
          >
            {view.state === 'error' ? t('motion.backfill.retry') : t('filters.modal.confirm')}
          </button>
        </div>
      )}
    </Modal>
  );
}
