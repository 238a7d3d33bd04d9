import { useCallback } from 'react';
import { useI18n } from '../../i18n';
import { useAppDialog } from '../../ui';
import type { ForceUpdateReadyHandler } from './useBackgroundUpdatePoller';
import { runForcedUpdatePrompt } from './updateFlow';

/** The page shell's handler of a mandatory installer that the poller has downloaded. */
export function useForceUpdatePrompt(): ForceUpdateReadyHandler {
  const { t } = useI18n();
  const { alert, confirm } = useAppDialog();
  return useCallback(
    (installerPath: string, version: string) => void runForcedUpdatePrompt(installerPath, version, { t, alert, confirm }),
    [t, alert, confirm],
  );
}
