import { useEffect, useRef } from 'react';
import { isDesktopShell } from '../../bridge';
import { useI18n } from '../../i18n';
import { useAppDialog, useUpdateDownload } from '../../ui';
import { runUpdateCheck } from './updateFlow';

/** The start-up check: once per page load, in the desktop shell, silent unless an update exists. */
export function useStartupUpdateCheck(): void {
  const { locale, t } = useI18n();
  const { alert, confirm } = useAppDialog();
  const { setDownloadProgress } = useUpdateDownload();
  const started = useRef(false);

  useEffect(() => {
    if (started.current || !isDesktopShell()) return;
    started.current = true;
    void runUpdateCheck({ locale, t, alert, confirm, setDownloadProgress, silentWhenUpToDate: true, silentOnFetchError: true });
    // Once per page load: a later change of language does not start another check.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
