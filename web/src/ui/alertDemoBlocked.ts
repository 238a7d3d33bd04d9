import { useCallback } from 'react';
import { useI18n, type Translate } from '../i18n';
import { useAppDialog, type AppDialog } from './AppDialogProvider';

/** The refusal of an action in demo mode: one alert; resolves when the user has closed it. */
export function alertDemoBlocked(dialog: Pick<AppDialog, 'alert'>, t: Translate): Promise<void> {
  return dialog.alert(t('collect.demoFeatureBlocked'));
}

export function useAlertDemoBlocked(): () => Promise<void> {
  const dialog = useAppDialog();
  const { t } = useI18n();
  return useCallback(() => alertDemoBlocked(dialog, t), [dialog, t]);
}
