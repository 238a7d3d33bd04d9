import { ChevronDown, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../i18n';
import { clearIdFilterHistory, forgetIdFilter, matchingHistory, readIdHistory, rememberIdFilter } from './idHistory';

export interface DeviceIdFilterInputProps {
  value: string;
  onChange: (text: string) => void;
  /** Raised at every opening of the panel, so the history is read again. */
  refreshToken: number;
}

// Pressing the mouse on the toggle or in the list must not take the focus from the field, or the
// blur would remember a half-typed id before the click lands.
const keepFocus = (e: React.MouseEvent) => e.preventDefault();

export function DeviceIdFilterInput({ value, onChange, refreshToken }: DeviceIdFilterInputProps) {
  const { t } = useI18n();
  const [history, setHistory] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setHistory(readIdHistory());
  }, [refreshToken]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    // Capture, before the panel's own Escape listener: an open list takes the first Escape alone.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopImmediatePropagation();
      e.preventDefault();
      setOpen(false);
    };
    window.addEventListener('mousedown', onPress);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onPress);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  const remember = (text: string) => setHistory(rememberIdFilter(text));
  const shown = matchingHistory(history, value);
  const hasHistory = history.length > 0;

  return (
    <div ref={box} className="relative min-w-0 flex-1">
      <input
        type="text"
        value={value}
        placeholder={t('ble.filterDeviceIdPlaceholder')}
        spellCheck={false}
        autoComplete="off"
        aria-label={t('ble.filterDeviceId')}
        onChange={(e) => onChange(e.target.value)}
        onBlur={() => remember(value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') remember(value);
        }}
        className="w-full rounded border border-slate-300 px-2 py-1 pr-7 font-mono text-xs text-slate-800 outline-none focus:border-blue-500"
      />
      {hasHistory && (
        <button
          type="button"
          aria-label={t('ble.filterDeviceIdHistoryOpen')}
          aria-expanded={open}
          aria-haspopup="listbox"
          onMouseDown={keepFocus}
          onClick={() => setOpen((o) => !o)}
          className="absolute inset-y-0 right-0 flex w-7 items-center justify-center text-slate-500 hover:text-slate-800"
        >
          <ChevronDown size={14} aria-hidden="true" />
        </button>
      )}
      {open && hasHistory && (
        <div onMouseDown={keepFocus} className="absolute right-0 top-full z-10 mt-1 w-72 rounded border border-slate-200 bg-white py-1 text-xs shadow-lg">
          <ul role="listbox" className="max-h-40 overflow-y-auto">
            {shown.length === 0 && <li className="px-3 py-1 text-slate-500">{t('ble.filterDeviceIdHistoryNoMatch')}</li>}
            {shown.map((id) => (
              <li key={id} role="option" aria-selected={id === value} className="flex items-center hover:bg-slate-100">
                <button
                  type="button"
                  className="min-w-0 flex-1 truncate px-3 py-1 text-left font-mono"
                  onClick={() => {
                    onChange(id);
                    remember(id);
                    setOpen(false);
                  }}
                >
                  {id}
                </button>
                <button
                  type="button"
                  aria-label={t('ble.filterDeviceIdHistoryRemove', { id })}
                  className="px-2 py-1 text-slate-400 hover:text-red-600"
                  onClick={() => setHistory(forgetIdFilter(id))}
                >
                  <X size={12} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
          <button
            type="button"
            className="mt-1 w-full border-t border-slate-100 px-3 py-1 text-left text-slate-600 hover:bg-slate-100"
            onClick={() => setHistory(clearIdFilterHistory())}
          >
            {t('ble.filterDeviceIdHistoryClearAll')}
          </button>
        </div>
      )}
    </div>
  );
}
