// What the trend and the motion chart have in common: the tooltip's escaping, the canvas check,
// the parts of their options that look alike and the image save.
import { format } from 'date-fns';
import { useCallback, useRef, useState, type RefObject } from 'react';
import { errorText, invokeCommand, isDesktopShell } from '../../bridge';
import { useI18n } from '../../i18n';
import { useAppDialog } from '../../ui';
import type { ChartInstance } from './echarts';

const escapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
/** Tooltips are HTML and device names are whatever a counter was called: every value goes in as text. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => escapes[c] ?? c);
}

/** The charts draw on a 2D canvas; an engine without one (a test DOM) gets no chart rather than a crash. */
export function canvasAvailable(): boolean {
  try {
    return document.createElement('canvas').getContext('2d') !== null;
  } catch {
    return false;
  }
}

/** The zoom slider under the x axis, from 0 to 24 hours at first. */
export const hourSliderZoom = {
  type: 'slider',
  id: 'sliderX',
  xAxisIndex: 0,
  filterMode: 'none',
  startValue: 0,
  endValue: 24,
  bottom: 12,
  height: 26,
  brushSelect: false,
  realtime: false,
  showDetail: false,
  showDataShadow: false,
  emphasis: { handleLabel: { show: false } },
} as const;

/** The text drawn in place of an empty chart. */
export function emptyChartGraphic(shown: boolean, text: string): Record<string, unknown>[] {
  return shown ? [{ type: 'text', left: 'center', top: '42%', silent: true, style: { text, fill: '#94a3b8', font: '13px system-ui,sans-serif' } }] : [];
}

const PNG_PREFIX = 'data:image/png;base64,';

/**
 * Saves the chart as a PNG: through the core's save dialog in the desktop shell, as a browser
 * download outside it. `fileNamePrefix` is followed by the local time. A save started while
 * another runs does nothing.
 */
export function useChartImageSave(chart: RefObject<ChartInstance | null>, fileNamePrefix: string) {
  const { t } = useI18n();
  const dialog = useAppDialog();
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const saveImage = useCallback(async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    const fail = (error: string) => dialog.alert(t('chart.saveImageFail', { error }));
    try {
      const instance = chart.current;
      if (!instance) return await fail(t('chart.saveImageNotReady'));
      const url = instance.getDataURL({ type: 'png', pixelRatio: 2, backgroundColor: '#ffffff' });
      const base64 = url.startsWith(PNG_PREFIX) ? url.slice(PNG_PREFIX.length).trim() : '';
      if (base64 === '') return await fail(t('chart.saveImageDecodeFail'));
      const defaultFileName = `${fileNamePrefix}_${format(new Date(), 'yyyy-MM-dd_HHmmss')}.png`;
      if (isDesktopShell()) {
        const path = await invokeCommand('save_chart_png_save_as', { args: { pngBase64: base64, defaultFileName } });
        if (path) await dialog.alert(t('export.alertSuccess', { path }));
      } else {
        const link = document.createElement('a');
        link.href = url;
        link.download = defaultFileName;
        link.click();
      }
    } catch (error) {
      await fail(errorText(error));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  }, [chart, fileNamePrefix, dialog, t]);
  return { saving, saveImage };
}

/** The container has a size: it is laid out, not inside a hidden tab. */
export function hasSize(el: Element): boolean {
  return el.clientWidth > 0 && el.clientHeight > 0;
}

/**
 * Fits the chart to its container. A resize draws every point again, so it is skipped when the
 * size is what the chart already has, or when the container is hidden (it is fitted when shown).
 */
export function fitChart(instance: ChartInstance, el: Element): void {
  if (!hasSize(el) || (el.clientWidth === instance.getWidth() && el.clientHeight === instance.getHeight())) return;
  instance.resize();
}

/** Calls `resize` whenever `el` changes size; returns the call that stops it. */
export function followSize(el: Element, resize: () => void): () => void {
  // Where the engine has no resize observer, the window's size is the next best signal.
  if (typeof ResizeObserver === 'undefined') {
    window.addEventListener('resize', resize);
    return () => window.removeEventListener('resize', resize);
  }
  const observer = new ResizeObserver(resize);
  observer.observe(el);
  return () => observer.disconnect();
}
