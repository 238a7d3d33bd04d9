export { downloadInstallerWithProgress, isDownloadRunning } from './download';
export { startUpdatePoller } from './poller';
export { UpdateReadyBanner } from './UpdateReadyBanner';
export { exitDesktopApp, exitIfMandatory, runForcedUpdatePrompt, runUpdateCheck } from './updateFlow';
export { useBackgroundUpdatePoller, type ForceUpdateReadyHandler } from './useBackgroundUpdatePoller';
export { useForceUpdatePrompt } from './useForceUpdatePrompt';
export { useInteractiveUpdateCheck } from './useInteractiveUpdateCheck';
export { useStartupUpdateCheck } from './useStartupUpdateCheck';
export { isNewerVersion, parseVersionParts, pickUpdateNotes } from './version';
