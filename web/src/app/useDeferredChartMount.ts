import { useCallback, useEffect, useState } from 'react';

/** The latest moment the chart panel waits for an idle browser. */
export const CHART_IDLE_TIMEOUT_MS = 900;
/** Where the browser has no idle callbacks. */
export const CHART_FALLBACK_DELAY_MS = 380;

/**
 * The chart panel is the heaviest part of the page: it mounts once the browser is idle after
 * start, or at once when asked (a click on its tab), and then stays mounted.
 */
export function useDeferredChartMount(): { chartPanelMounted: boolean; mountChartPanel: () => void } {
  const [chartPanelMounted, setMounted] = useState(false);
  const mountChartPanel = useCallback(() => setMounted(true), []);
  useEffect(() => {
    if (typeof window.requestIdleCallback === 'function') {
      const handle = window.requestIdleCallback(mountChartPanel, { timeout: CHART_IDLE_TIMEOUT_MS });
      return () => window.cancelIdleCallback(handle);
    }
    const timer = window.setTimeout(mountChartPanel, CHART_FALLBACK_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [mountChartPanel]);
  return { chartPanelMounted, mountChartPanel };
}
