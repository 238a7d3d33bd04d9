import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { App } from './App';
import { I18nProvider } from './i18n';
import { AppDialogProvider, UpdateDownloadProvider } from './ui';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <I18nProvider>
        <AppDialogProvider>
          <UpdateDownloadProvider>
            <App />
          </UpdateDownloadProvider>
        </AppDialogProvider>
      </I18nProvider>
    </StrictMode>,
  );
}
