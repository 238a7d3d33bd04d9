import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { App } from './app/App';
import { AppErrorBoundary } from './app/AppErrorBoundary';
import { bootPage } from './app/boot';
import { beginStartupReads } from './app/startupReads';
import { I18nProvider } from './i18n';
import { AppDialogProvider, UpdateDownloadProvider } from './ui';

// Every module of the page has been evaluated by now (start-up measurement, tests/e2e/measure_page.mjs).
performance.mark('page-script-run');
beginStartupReads();
bootPage(document, (root) => {
  createRoot(root).render(
    <StrictMode>
      <AppErrorBoundary>
        <I18nProvider>
          <AppDialogProvider>
            <UpdateDownloadProvider>
              <App />
            </UpdateDownloadProvider>
          </AppDialogProvider>
        </I18nProvider>
      </AppErrorBoundary>
    </StrictMode>,
  );
});
