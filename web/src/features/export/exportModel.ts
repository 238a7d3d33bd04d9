// The export request, the fallback CSV of the device table rows and the export run itself, kept
// apart from the tab so that they can be checked without a page.
import { format } from 'date-fns';
import type { ExportDataType, ExportDevicesArgs, ExportFilter } from '../../bridge';
import type { PageDeviceRow } from '../../shared/pageRows';
import type { Translate } from '../../i18n';
import { dayKey, type ExportSelection, minLapsOf } from '../../shared/filters';
import { FALLBACK_CSV_HEADER, FALLBACK_CSV_MIME } from './texts';

export interface ExportChoice {
  dataType: ExportDataType;
  mergeByHour: boolean;
  /** The lap filter field's value (already clamped). */
  lapFilter: number;
}

export function exportFilterOf(selection: ExportSelection): ExportFilter {
  if (selection.kind === 'single') return { kind: 'single', date: dayKey(selection.date) };
  const [a, b] = selection.from.getTime() <= selection.to.getTime() ? [selection.from, selection.to] : [selection.to, selection.from];
  return { kind: 'range', from: dayKey(a), to: dayKey(b) };
}

/** The request in the order the core's reader and the saved tests expect. */
export function buildExportArgs(
  choice: ExportChoice,
  selection: ExportSelection,
  appliedDeviceIds: readonly string[] | null,
): ExportDevicesArgs {
  const motion = choice.dataType === 'motion';
  const args: ExportDevicesArgs = {
    filter: exportFilterOf(selection),
    deviceIds: appliedDeviceIds && appliedDeviceIds.length > 0 ? [...appliedDeviceIds] : null,
    mergeByHour: motion ? false : choice.mergeByHour,
    dataType: choice.dataType,
  };
  if (motion) args.minLaps = minLapsOf(choice.lapFilter);
  return args;
}

/** The selection as the no-rows alert names it; the same text in both languages. */
export function rangeLabel(filter: ExportFilter): string {
  if (filter.kind === 'single') return `单日 · ${filter.date}`;
  if (filter.kind === 'range') return `${filter.from} — ${filter.to}`;
  return '';
}

const DAY_PREFIX = /^\d{4}-\d{2}-\d{2}$/;

/** The device table rows of the chosen devices whose last sample lies on the chosen days. */
export function rowsForFallback(
  rows: readonly PageDeviceRow[],
  filter: ExportFilter,
  appliedDeviceIds: readonly string[] | null,
): PageDeviceRow[] {
  const chosen = appliedDeviceIds && appliedDeviceIds.length > 0 ? new Set(appliedDeviceIds) : null;
  return rows.filter((row) => {
    if (chosen && !chosen.has(row.id)) return false;
    const day = (row.updatedAt ?? '').trim().slice(0, 10);
    if (!DAY_PREFIX.test(day)) return false;
    if (filter.kind === 'single') return day === filter.date;
    if (filter.kind === 'range') return day >= filter.from && day <= filter.to;
    return true;
  });
}

function csvCell(text: string): string {
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function sane(n: unknown): number {
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0;
}

// Never in exponent form, however large or small.
function plainNumber(n: unknown): string {
  return sane(n).toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 });
}

/** The CSV bytes rules of the core's export: BOM, CR LF between lines, quoted cells where needed. */
export function buildFallbackCsv(rows: readonly PageDeviceRow[]): string {
  const lines = [FALLBACK_CSV_HEADER.map(csvCell).join(',')];
  for (const row of rows) {
    lines.push(
      [row.updatedAt ?? '', row.name, row.id, plainNumber(row.incremental), plainNumber(row.todayCount), sane(row.speed).toFixed(2)]
        .map(csvCell)
        .join(','),
    );
  }
  return `\uFEFF${lines.join('\r\n')}`;
}

export function fallbackCsvFileName(filter: ExportFilter, now: Date): string {
  const kind = filter.kind === 'single' ? 'day' : 'range';
  return `kestrova-trend-export_${kind}_ui_${format(now, 'yyyy-MM-dd_HHmm')}.csv`;
}

/** Hands a text file to the browser's download. */
export function downloadTextFile(fileName: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: FALLBACK_CSV_MIME }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // Some engines read the URL after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export interface ExportRunDeps {
  saveAs: (demo: boolean, args: ExportDevicesArgs) => Promise<string | null>;
  alert: (message: string) => Promise<void>;
  download: (fileName: string, text: string) => void;
  t: Translate;
  now: () => Date;
  errorText: (error: unknown) => string;
}

export interface ExportRun {
  demo: boolean;
  args: ExportDevicesArgs;
  appliedDeviceIds: readonly string[] | null;
  rows: readonly PageDeviceRow[];
}

/** One export, ending in at most one alert, which it waits for. */
export async function runExport(run: ExportRun, deps: ExportRunDeps): Promise<void> {
  let path: string | null;
  try {
    path = await deps.saveAs(run.demo, run.args);
  } catch (failure) {
    const error = deps.errorText(failure);
    if (run.demo || run.args.dataType !== 'trend') {
      await deps.alert(deps.t('export.alertFail', { error }));
      return;
    }
    const rows = rowsForFallback(run.rows, run.args.filter, run.appliedDeviceIds);
    if (rows.length === 0) {
      await deps.alert(deps.t('export.alertNoRows', { range: rangeLabel(run.args.filter), error }));
      return;
    }
    deps.download(fallbackCsvFileName(run.args.filter, deps.now()), buildFallbackCsv(rows));
    await deps.alert(deps.t('export.alertCsvFallback', { error }));
    return;
  }
  if (path !== null && path !== undefined) await deps.alert(deps.t('export.alertSuccess', { path }));
}
