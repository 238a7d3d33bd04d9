export { clearStoredPreferences } from './preferences';
export { SettingsButton } from './SettingsButton';
export { SettingsModal, type SettingsModalProps, type SettingsButtonProps } from './SettingsModal';
