export { AppDialogProvider, useAppDialog, type AppDialog, type ConfirmOptions, type DialogRequest } from './AppDialogProvider';
export { alertDemoBlocked, useAlertDemoBlocked } from './alertDemoBlocked';
export { StatusToast, type StatusToastProps } from './StatusToast';
export { UpdateDownloadProvider, useUpdateDownload, type UpdateDownloadState, type UpdateReady } from './UpdateDownloadProvider';
export { Modal, type ModalProps } from './Modal';
export { ABOVE_DIALOGS_ATTRIBUTE } from './modalStack';
