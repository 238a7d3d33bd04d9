import { useEffect, useState, type ReactNode } from 'react';
import { getAppVersion } from '../bridge';
import { useI18n, type Locale, type TextKey } from '../i18n';

const LANGUAGES: readonly { locale: Locale; label: string; aria: TextKey }[] = [
  { locale: 'zh', label: '中', aria: 'lang.dropdownZhCn' },
  { locale: 'en', label: 'En', aria: 'lang.dropdownEnglish' },
];

export function SidebarHeader() {
  const { t, locale, setLocale } = useI18n();
  const product = t('sidebar.productName');
  return (
    <header className="flex items-center gap-3 px-4 pt-4 pb-3">
      <h1 className="min-w-0 flex-1 truncate text-sm font-semibold text-slate-900" title={product}>
        {product}
      </h1>
      <span className="h-5 w-px shrink-0 bg-slate-300" aria-hidden="true" />
      <div role="group" aria-label={t('sidebar.language')} className="inline-flex shrink-0 overflow-hidden rounded-md border border-slate-300">
        {LANGUAGES.map((l) => (
          <button
            key={l.locale}
            type="button"
            aria-label={t(l.aria)}
            aria-pressed={locale === l.locale}
            onClick={() => setLocale(l.locale)}
            className={`px-2.5 py-0.5 text-xs ${locale === l.locale ? 'bg-blue-600 text-white' : 'bg-white text-slate-700 hover:bg-slate-100'}`}
          >
            {l.label}
          </button>
        ))}
      </div>
    </header>
  );
}

/** The running version, asked once, only inside the desktop shell; nothing on failure or an empty answer. */
export function AppVersionLine({ desktopShell }: { desktopShell: boolean }) {
  const { t } = useI18n();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!desktopShell) return;
    let cancelled = false;
    getAppVersion().then(
      (v) => {
        const trimmed = typeof v === 'string' ? v.trim() : '';
        if (!cancelled && trimmed) setVersion(trimmed);
      },
      () => {},
    );
    return () => {
      cancelled = true;
    };
  }, [desktopShell]);
  if (!version) return null;
  return (
    <p data-testid="app-version" className="px-4 pb-3 text-xs text-slate-500" title={version}>
      {t('sidebar.appVersion', { version })}
    </p>
  );
}

/** The sidebar's column: header, the collection panel in a part that scrolls by itself, the settings button, the version line. */
export function Sidebar({ collection, settings, version }: { collection: ReactNode; settings: ReactNode; version: ReactNode }) {
  return (
    <aside className="flex h-full w-[340px] shrink-0 flex-col border-r border-slate-200 bg-white text-slate-800">
      <SidebarHeader />
      <div className="mx-4 h-px bg-slate-200" />
      <div data-testid="sidebar-collection" className="min-h-0 flex-1 overflow-y-auto">
        {collection}
      </div>
      <div data-testid="sidebar-settings">{settings}</div>
      {version}
    </aside>
  );
}
