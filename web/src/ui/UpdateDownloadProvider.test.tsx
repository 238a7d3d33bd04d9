import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n';
import { UpdateDownloadProvider, useUpdateDownload } from './UpdateDownloadProvider';

const wrapper = ({ children }: { children: ReactNode }) => (
  <I18nProvider>
    <UpdateDownloadProvider>{children}</UpdateDownloadProvider>
  </I18nProvider>
);

describe('useUpdateDownload', () => {
  it('shows a modal only for modal exactly true, and null ends the display', () => {
    const { result } = renderHook(() => useUpdateDownload(), { wrapper });
    expect([result.current.downloadProgress, result.current.downloadModal]).toEqual([null, false]);
    act(() => result.current.setDownloadProgress(-1, { modal: true }));
    expect([result.current.downloadProgress, result.current.downloadModal]).toEqual([-1, true]);
    act(() => result.current.setDownloadProgress(42));
    expect([result.current.downloadProgress, result.current.downloadModal]).toEqual([42, false]);
    act(() => result.current.setDownloadProgress(50, { modal: true }));
    act(() => result.current.setDownloadProgress(null, { modal: true }));
    expect([result.current.downloadProgress, result.current.downloadModal]).toEqual([null, false]);
  });

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useUpdateDownload())).toThrow('useUpdateDownload must be used within UpdateDownloadProvider');
    vi.restoreAllMocks();
  });
});
