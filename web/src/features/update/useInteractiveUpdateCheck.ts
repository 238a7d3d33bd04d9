import { useCallback } from 'react';
import { useI18n } from '../../i18n';
import { useAppDialog, useUpdateDownload } from '../../ui';
import { runUpdateCheck } from './updateFlow';

/** The settings' check button: every outcome reported. Resolves when the flow has ended. */
export function useInteractiveUpdateCheck(): () => Promise<void> {
  const { locale, t } = useI18n();
  const { alert, confirm } = useAppDialog();
  const { setDownloadProgress } = useUpdateDownload();
  return useCallback(
    () => runUpdateCheck({ locale, t, alert, confirm, setDownloadProgress, silentWhenUpToDate: false, silentOnFetchError: false }),
    [locale, t, alert, confirm, setDownloadProgress],
  );
}
