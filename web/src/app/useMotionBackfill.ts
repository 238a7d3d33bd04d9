import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invokeCommand, type MotionBackfillResult } from '../bridge';

export type MotionBackfillView =
  | { state: 'hidden' }
  | { state: 'running' }
  | { state: 'error'; error: string }
  | { state: 'done'; result: MotionBackfillResult };

export interface MotionBackfill {
  view: MotionBackfillView;
  /** Rebuilds again after a failure, without a new check. */
  retry: () => void;
  /** Closes the modal after the done text. */
  close: () => void;
  /** Raised by one after every finished rebuild, so the motion chart reloads. */
  motionBackfillInvalidateKey: number;
}

/**
 * The one-time motion-event rebuild at page start (desktop shell only): ask whether it is due and,
 * when it is, run it behind a modal. An answer that arrives after the page shell went away is dropped.
 */
export function useMotionBackfill(desktopShell: boolean): MotionBackfill {
  const [view, setView] = useState<MotionBackfillView>({ state: 'hidden' });
  const [invalidateKey, setInvalidateKey] = useState(0);
  // Raised when the owner goes away: answers of an earlier generation change nothing.
  const generation = useRef(0);

  const rebuild = useCallback(async () => {
    const gen = generation.current;
    setView({ state: 'running' });
    try {
      const result = await invokeCommand('motion_backfill_if_needed');
      if (generation.current !== gen) return;
      setInvalidateKey((k) => k + 1);
      setView({ state: 'done', result });
    } catch (error) {
      if (generation.current === gen) setView({ state: 'error', error: errorText(error) });
    }
  }, []);

  useEffect(() => {
    const gen = ++generation.current;
    if (desktopShell) {
      invokeCommand('motion_backfill_check_needed').then(
        (check) => {
          if (generation.current === gen && check.shouldRun) void rebuild();
        },
        (error: unknown) => {
          if (generation.current === gen) setView({ state: 'error', error: errorText(error) });
        },
      );
    }
    return () => {
      // A counter, not an element: moving it on is what drops the answers of this run.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      generation.current++;
    };
  }, [desktopShell, rebuild]);

  const retry = useCallback(() => void rebuild(), [rebuild]);
  const close = useCallback(() => setView({ state: 'hidden' }), []);
  return { view, retry, close, motionBackfillInvalidateKey: invalidateKey };
}
