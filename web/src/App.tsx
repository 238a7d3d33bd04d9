import { useEffect, useState } from 'react';
import { useI18n, type Locale } from './i18n';
import { nativeBridge } from './native';
import { readPlaceholderStatus, type PlaceholderStatus } from './placeholder';

const LANGUAGES: readonly { locale: Locale; label: string; aria: 'lang.dropdownZhCn' | 'lang.dropdownEnglish' }[] = [
  { locale: 'zh', label: '中', aria: 'lang.dropdownZhCn' },
  { locale: 'en', label: 'En', aria: 'lang.dropdownEnglish' },
];

export function App() {
  const { t, locale, setLocale } = useI18n();
  const [status, setStatus] = useState<PlaceholderStatus | null>(null);
  useEffect(() => {
    let live = true;
    void readPlaceholderStatus(nativeBridge()).then((s) => {
      if (live) setStatus(s);
    });
    return () => {
      live = false;
    };
  }, []);
  return (
    <main className="flex h-screen flex-col items-center justify-center gap-3 bg-slate-50 text-slate-800">
      <img src="./favicon.svg" alt="" className="h-16 w-16" />
      <h1 className="text-2xl font-semibold">{t('sidebar.productName')}</h1>
      <div role="group" aria-label={t('sidebar.language')} className="inline-flex overflow-hidden rounded-md border border-slate-300">
        {LANGUAGES.map((l) => (
          <button
            key={l.locale}
            type="button"
            aria-label={t(l.aria)}
            aria-pressed={locale === l.locale}
            onClick={() => setLocale(l.locale)}
            className={`px-3 py-1 text-sm ${locale === l.locale ? 'bg-blue-600 text-white' : 'bg-white text-slate-700'}`}
          >
            {l.label}
          </button>
        ))}
      </div>
      <nav aria-label={t('app.tabNavAria')} data-testid="tabs" className="flex gap-4 text-sm text-slate-600">
        <span>{t('app.tabs.devices')}</span>
        <span>{t('app.tabs.chart')}</span>
        <span>{t('app.tabs.export')}</span>
        <span>{t('app.tabs.buy')}</span>
      </nav>
      <p data-testid="version" className="text-sm text-slate-500">
        version {status?.version ?? '…'}
      </p>
      <p data-testid="probe" className="font-mono text-sm">
        {status?.probe ?? 'loading…'}
      </p>
    </main>
  );
}
