import { errorText, invokeCommand, type ChartSeries } from '../../../bridge';
import type { Translate } from '../../../i18n';

export interface TrendLoadRequest {
  demo: boolean;
  /** null: every device. */
  deviceIds: string[] | null;
  /** The filter's days, "yyyy-MM-dd"; the live core answers only these. */
  fromDay: string;
  toDay: string;
  /** True once a newer load started or the chart left: nothing more may be shown or changed. */
  cancelled: () => boolean;
  /** Settles when the user has closed the alert. */
  alert: (message: string) => Promise<void>;
  t: Translate;
  /** Ends demo mode; given only when the chart may do so. */
  exitDemo?: () => void;
}

export type TrendLoadOutcome =
  /** A non-empty answer to prepare. */
  | { kind: 'answer'; answer: ChartSeries[] }
  /** Nothing stored (or a failure): empty chart, range back to today. */
  | { kind: 'clear' }
  /** Samples are stored, only none on the chosen days: empty chart, the user's range stays. */
  | { kind: 'emptyRange' }
  | { kind: 'cancelled' };

/**
 * An empty ranged answer does not tell an empty table from quiet days. The catalog lists the
 * devices that have stored samples; when it cannot be read, the chosen range is kept rather
 * than thrown away.
 */
async function liveTableHoldsSamples(deviceIds: string[] | null): Promise<boolean> {
  try {
    const catalog = await invokeCommand('list_sample_devices');
    if (!Array.isArray(catalog)) return true;
    return catalog.some((d) => deviceIds === null || deviceIds.includes(d.deviceId));
  } catch {
    return true;
  }
}

export async function loadTrendSeries(req: TrendLoadRequest): Promise<TrendLoadOutcome> {
  const { t } = req;
  let answer: ChartSeries[];
  try {
    if (req.demo) {
      await invokeCommand('demo_ensure_dataset');
      answer = await invokeCommand('demo_get_chart_series', { deviceIds: req.deviceIds });
    } else {
      // The day range keeps the answer to the days on screen (a year of every device is hundreds of MB).
      answer = await invokeCommand('get_live_chart_series', { deviceIds: req.deviceIds, fromDay: req.fromDay, toDay: req.toDay });
    }
    if (!Array.isArray(answer)) throw new TypeError('the chart series answer is not a list');
  } catch (error) {
    if (req.cancelled()) return { kind: 'cancelled' };
    await req.alert(t(req.demo ? 'chart.alert.loadFailDemo' : 'chart.alert.loadFailLive', { error: errorText(error) }));
    if (req.cancelled()) return { kind: 'cancelled' };
    if (req.demo) req.exitDemo?.();
    return { kind: 'clear' };
  }
  if (req.cancelled()) return { kind: 'cancelled' };
  if (answer.length > 0) return { kind: 'answer', answer };

  if (req.demo) {
    if (req.deviceIds !== null) return { kind: 'clear' };
    await req.alert(t('chart.alert.demoDatasetEmpty'));
    if (req.cancelled()) return { kind: 'cancelled' };
    req.exitDemo?.();
    return { kind: 'clear' };
  }
  const holds = await liveTableHoldsSamples(req.deviceIds);
  if (req.cancelled()) return { kind: 'cancelled' };
  return holds ? { kind: 'emptyRange' } : { kind: 'clear' };
}
