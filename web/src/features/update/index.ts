export { downloadInstallerWithProgress, isDownloadRunning } from './download';
export { useBackgroundUpdatePoller, useForceUpdateHandler, useInteractiveUpdateCheck, useStartupUpdateCheck } from './hooks';
export { startUpdatePoller } from './poller';
export { UpdateDownloadOverlay, UpdateProgressBar } from './UpdateDownloadOverlay';
export { UpdateReadyBanner } from './UpdateReadyBanner';
export { exitDesktopApp, exitIfMandatory, runForcedUpdatePrompt, runUpdateCheck } from './updateFlow';
export { isNewerVersion, parseVersionParts, pickUpdateNotes } from './version';
