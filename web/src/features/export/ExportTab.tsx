// The Export tab: trend samples or motion events of the filter's days and devices, written by the
// core through its save dialog; a failed live trend export falls back to the table's own rows.
import { Upload } from 'lucide-react';
import { useRef, useState } from 'react';
import type { PageDeviceRow } from '../../shared/pageRows';
import { errorText, invokeCommand, isDesktopShell, useCoreEvent, type ExportDataType, type ExportDevicesArgs } from '../../bridge';
import { useI18n } from '../../i18n';
import { useAppDialog } from '../../ui';
import { type ChartFilters, FilterBar, LapFilterField } from '../../shared/filters';
import { buildExportArgs, downloadTextFile, runExport } from './exportModel';

export interface ExportTabProps {
  filters: ChartFilters;
  useDemoDatabase: boolean;
  demoDataReady: boolean;
  rowsForFallbackCsv: readonly PageDeviceRow[];
}

function saveAs(demo: boolean, args: ExportDevicesArgs): Promise<string | null> {
  return invokeCommand(demo ? 'demo_export_devices_save_as' : 'export_devices_save_as', { args });
}

const toggleClass = (chosen: boolean) =>
  `h-8 px-3 text-sm first:rounded-l last:rounded-r border border-slate-300 disabled:cursor-not-allowed disabled:opacity-50 ${
    chosen ? 'bg-blue-600 text-white border-blue-600' : 'bg-white text-slate-700 hover:bg-slate-50'
  }`;

export function ExportTab({ filters, useDemoDatabase, demoDataReady, rowsForFallbackCsv }: ExportTabProps) {
  const { t } = useI18n();
  const dialog = useAppDialog();
  const [dataType, setDataType] = useState<ExportDataType>('trend');
  const [mergeByHour, setMergeByHour] = useState(false);
  const [lapFilter, setLapFilter] = useState(0);
  const [exporting, setExporting] = useState(false);
  // The state flag lags one render behind; this one refuses a second click at once.
  const running = useRef(false);
  const disabled = exporting || (useDemoDatabase && !demoDataReady);

  // The fallback CSV is written by the window after the page has handed it over (and said so): a
  // file the window could not write comes back as an event, with the path it tried and the cause.
  useCoreEvent(
    'download-failed',
    ({ path, error }) => void dialog.alert(t('export.alertCsvNotSaved', { path, error })),
    isDesktopShell(),
  );

  const onExport = async () => {
    if (running.current || disabled) return;
    running.current = true;
    setExporting(true);
    try {
      await runExport(
        {
          demo: useDemoDatabase,
          args: buildExportArgs({ dataType, mergeByHour, lapFilter }, filters.exportSelection, filters.appliedDeviceIds),
          appliedDeviceIds: filters.appliedDeviceIds,
          rows: rowsForFallbackCsv,
        },
        { saveAs, alert: dialog.alert, download: downloadTextFile, t, now: () => new Date(), errorText },
      );
    } finally {
      running.current = false;
      setExporting(false);
    }
  };

  return (
    <section aria-label={t('export.srOnly')} className="flex flex-col gap-6 p-6">
      <h2 className="sr-only">{t('export.srOnly')}</h2>
      <div className="max-w-[640px]">
        <FilterBar filters={filters} presentation="exportPage" disabled={disabled} />
      </div>
      <div className="flex max-w-[640px] flex-col gap-1">
        <span className="text-xs text-slate-500">{t('export.dataTypeLabel')}</span>
        <div className="flex" role="group" aria-label={t('export.dataTypeLabel')}>
          {(['trend', 'motion'] as const).map((type) => (
            <button
              key={type}
              type="button"
              data-testid={`export-type-${type}`}
              aria-pressed={dataType === type}
              disabled={disabled}
              className={toggleClass(dataType === type)}
              onClick={() => setDataType(type)}
            >
              {t(type === 'trend' ? 'export.dataTypeTrend' : 'export.dataTypeMotion')}
            </button>
          ))}
        </div>
      </div>
      <div className="max-w-[640px]">
        {dataType === 'trend' ? (
          <label className="flex items-start gap-2 text-sm text-slate-700">
            <input
              type="checkbox"
              data-testid="export-merge"
              className="mt-0.5"
              checked={mergeByHour}
              disabled={disabled}
              onChange={(e) => setMergeByHour(e.target.checked)}
            />
            <span className="flex flex-col">
              <span>{t('export.mergeTitle')}</span>
              <span className="text-xs text-slate-500">{t('export.mergeDesc')}</span>
            </span>
          </label>
        ) : (
          <LapFilterField value={lapFilter} onChange={setLapFilter} disabled={disabled} testId="export-min-laps" />
        )}
      </div>
      <div className="max-w-[640px]">
        <button
          type="button"
          data-testid="export-button"
          disabled={disabled}
          onClick={() => void onExport()}
          className="inline-flex h-9 items-center gap-2 rounded bg-blue-600 px-4 text-sm font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
        >
          <Upload size={16} aria-hidden="true" />
          {exporting ? t('export.exporting') : t('export.export')}
        </button>
      </div>
      <div className="max-w-[640px] rounded border border-slate-200 bg-slate-50 p-3 text-sm text-slate-600">
        <div className="font-medium text-slate-700">{t('export.noteTitle')}</div>
        <p className="mt-1">{t('export.noteBody')}</p>
      </div>
    </section>
  );
}
