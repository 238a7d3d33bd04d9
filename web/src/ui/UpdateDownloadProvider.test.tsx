import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { UpdateDownloadProvider, useUpdateDownload } from './UpdateDownloadProvider';

describe('useUpdateDownload', () => {
  it('shows a modal only for modal exactly true, and null ends the display', () => {
    const { result } = renderHook(() => useUpdateDownload(), { wrapper: UpdateDownloadProvider });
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
