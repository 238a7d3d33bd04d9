import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { invokeCommand, isDesktopShell } from '../../bridge';
import { useI18n } from '../../i18n';
import { Modal, useAlertDemoBlocked, useAppDialog } from '../../ui';
import { DataIcon, DemoIcon, LogsIcon, ResetIcon, UpdatesIcon } from './icons';
import { clearStoredPreferences } from './preferences';
import {
  canExport,
  canReset,
  checkForUpdates,
  clearCollectedData,
  clearLogs,
  exportLiveDatabase,
  factoryReset,
  idleFlags,
  openLogFolder,
  toggleDemoPreview,
  toggleLog,
  type SettingsContext,
  type SettingsFlag,
  type SettingsFlags,
} from './settingsActions';

/** What the page shell hands the settings button, which passes it on to the dialog. */
export interface SettingsButtonProps {
  demoPresentationMode: boolean;
  demoPreviewOpen: boolean;
  demoPreviewBusy: boolean;
  /** Given only inside the desktop shell. */
  onToggleDemoPreview?: () => void;
  collecting: boolean;
  onStopCollecting: () => void | Promise<void>;
  onAfterLiveClear: () => void;
  /** The interactive update check (the update flow's, which the page shell brings). */
  onCheckForUpdates: () => Promise<void>;
}

export interface SettingsModalProps extends SettingsButtonProps {
  open: boolean;
  onClose: () => void;
}

/** Above the page and the status toast; below the update banner and the dialogs. */
const SETTINGS_LAYER = 1200;

const button =
  'rounded-md border px-3 py-1.5 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const plainButton = `${button} border-slate-300 bg-white text-slate-700 enabled:hover:bg-slate-50`;
const dangerButton = `${button} border-red-300 bg-white text-red-600 enabled:hover:bg-red-50`;
const solidDangerButton = `${button} border-red-600 bg-red-600 text-white enabled:hover:bg-red-700`;

function Section(props: {
  icon: ReactNode;
  title: string;
  description: string;
  aside?: ReactNode;
  tinted?: boolean;
  testId: string;
  children: ReactNode;
}) {
  return (
    <section
      data-testid={props.testId}
      className={`flex gap-3 rounded-lg border p-3 ${props.tinted ? 'border-red-200 bg-red-50' : 'border-slate-200 bg-white'}`}
    >
      <span className={`mt-0.5 ${props.tinted ? 'text-red-600' : 'text-slate-500'}`}>{props.icon}</span>
      <div className="min-w-0 flex-1">
        <div className="flex items-center justify-between gap-2">
          <h3 className="text-sm font-semibold text-slate-800">{props.title}</h3>
          {props.aside}
        </div>
        <p className="mt-0.5 text-xs text-slate-500">{props.description}</p>
        <div className="mt-2 flex flex-wrap items-center gap-2">{props.children}</div>
      </div>
    </section>
  );
}

export function SettingsModal(props: SettingsModalProps) {
  const { open, onClose } = props;
  const { t } = useI18n();
  const dialog = useAppDialog();
  const alertDemoBlocked = useAlertDemoBlocked();
  const runUpdateCheck = props.onCheckForUpdates;
  const [desktop] = useState(isDesktopShell);
  const [logEnabled, setLogEnabled] = useState(true);

  // The guards read the ref (a second click comes before the next render); the view reads state.
  const flagsRef = useRef<SettingsFlags>(idleFlags());
  const [flags, setFlags] = useState<SettingsFlags>(flagsRef.current);
  const setFlag = useCallback((flag: SettingsFlag, on: boolean) => {
    flagsRef.current = { ...flagsRef.current, [flag]: on };
    setFlags(flagsRef.current);
  }, []);
  const ctx: SettingsContext = {
    t,
    alert: dialog.alert,
    confirm: dialog.confirm,
    // Each action reads the flags when it runs, not when this render happened.
    get flags() {
      return flagsRef.current;
    },
    setFlag,
    desktop,
  };

  const demoSwitch = useRef({ demoOn: props.demoPreviewOpen, collecting: props.collecting });
  useEffect(() => {
    demoSwitch.current = { demoOn: props.demoPreviewOpen, collecting: props.collecting };
  });

  useEffect(() => {
    if (!open || !desktop) return;
    let live = true;
    invokeCommand('get_log_enabled').then(
      (value) => {
        if (live && typeof value === 'boolean') setLogEnabled(value);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [open, desktop]);

  if (!open) return null;

  const demo = props.demoPresentationMode;
  return (
    <Modal
      layer={SETTINGS_LAYER}
      backdrop="bg-black/35"
      backdropTestId="settings-backdrop"
      onClose={onClose}
      labelledBy="settings-modal-title"
      className="flex w-full max-w-[480px] flex-col overflow-hidden rounded-xl bg-slate-50 shadow-2xl"
      style={{ maxHeight: 'min(90vh, 640px)' }}
  >
      <header className="flex items-center justify-between border-b border-slate-200 bg-white px-4 py-3">
        <h2 id="settings-modal-title" className="text-base font-semibold text-slate-900">
          {t('settings.modalTitle')}
        </h2>
        <button type="button" className="text-sm text-slate-500 hover:text-slate-800" onClick={onClose}>
          {t('settings.close')}
        </button>
      </header>
      <div className="flex min-h-0 flex-col gap-3 overflow-y-auto p-4">
        <Section testId="settings-updates" icon={<UpdatesIcon />} title={t('settings.checkUpdates')} description={t('settings.checkUpdatesDesc')}>
          <button
            type="button"
            className={plainButton}
            disabled={flags.check || flags.reset}
            onClick={() => void checkForUpdates(ctx, runUpdateCheck)}
          >
            {flags.check ? t('update.checking') : t('update.checkButton')}
          </button>
        </Section>

        {props.onToggleDemoPreview && (
          <Section
            testId="settings-demo"
            icon={<DemoIcon />}
            title={t('settings.demoPreviewTitle')}
            description={props.demoPreviewOpen ? t('settings.demoPreviewActiveHint') : t('settings.demoPreviewDesc')}
          >
            <button
              type="button"
              aria-pressed={props.demoPreviewOpen}
              className={`${button} ${props.demoPreviewOpen ? 'border-blue-600 bg-blue-600 text-white' : 'border-slate-300 bg-white text-slate-700'}`}
              disabled={props.demoPreviewBusy}
              onClick={() => {
                const toggle = props.onToggleDemoPreview;
                if (!toggle) return;
                void toggleDemoPreview(
                  ctx,
                  { demoOn: () => demoSwitch.current.demoOn, collecting: () => demoSwitch.current.collecting },
                  toggle,
                );
              }}
            >
              {props.demoPreviewBusy
                ? t('collect.demoHydrating')
                : props.demoPreviewOpen
                  ? t('collect.switchLive')
                  : t('collect.switchDemo')}
            </button>
          </Section>
        )}

        <Section testId="settings-data" icon={<DataIcon />} title={t('settings.dataManagement')} description={t('settings.dataManagementDesc')}>
          <button type="button" className={plainButton} disabled={!canExport(flags)} onClick={() => void exportLiveDatabase(ctx)}>
            {flags.export ? t('settings.exportDataBusy') : t('settings.exportData')}
          </button>
          <button
            type="button"
            className={dangerButton}
            disabled={!canExport(flags) || demo}
            onClick={() => void clearCollectedData(ctx, demo, alertDemoBlocked, props.onAfterLiveClear)}
          >
            {flags.clear ? t('export.clearing') : t('settings.clearData')}
          </button>
          <p className="w-full text-xs text-slate-500">{demo ? t('settings.clearDataDescDemo') : t('settings.clearDataDescLive')}</p>
        </Section>

        <Section
          testId="settings-logs"
          icon={<LogsIcon />}
          title={t('settings.log')}
          description={t('settings.logDesc')}
          aside={
            <button
              type="button"
              role="switch"
              aria-checked={logEnabled}
              aria-label={t('settings.log')}
              disabled={flags.logSwitch || !desktop}
              onClick={() => void toggleLog(ctx, logEnabled).then(setLogEnabled)}
              className={`relative h-5 w-9 shrink-0 rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${logEnabled ? 'bg-[#1890ff]' : 'bg-slate-300'}`}
            >
              <span
                className={`absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-[left] ${logEnabled ? 'left-[18px]' : 'left-0.5'}`}
              />
            </button>
          }
        >
          <button type="button" className={plainButton} disabled={!desktop} onClick={() => void openLogFolder(ctx)}>
            {t('settings.logOpenDir')}
          </button>
          <button type="button" className={dangerButton} disabled={flags.logClear || !desktop} onClick={() => void clearLogs(ctx)}>
            {flags.logClear ? t('settings.logClearing') : t('settings.logClear')}
          </button>
        </Section>

        <Section tinted testId="settings-reset" icon={<ResetIcon />} title={t('settings.factoryReset')} description={t('settings.factoryResetDesc')}>
          <button
            type="button"
            className={solidDangerButton}
            disabled={!canReset(flags)}
            onClick={() =>
              void factoryReset(ctx, {
                collecting: props.collecting,
                onStopCollecting: props.onStopCollecting,
                clearStoredPreferences,
                reload: () => window.location.reload(),
              })
            }
          >
            {flags.reset ? t('settings.factoryResetting') : t('settings.factoryReset')}
          </button>
        </Section>
      </div>
    </Modal>
  );
}
