import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StatusToast } from './StatusToast';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('StatusToast', () => {
  it('closes itself after autoHideMs; a changed delay restarts the wait', () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    const { rerender } = render(<StatusToast open message="校准时间成功（保持连接）" variant="success" autoHideMs={2500} onClose={onClose} />);
    expect(screen.getByRole('status').textContent).toBe('校准时间成功（保持连接）');
    act(() => vi.advanceTimersByTime(2000));
    rerender(<StatusToast open message="x" variant="success" autoHideMs={1000} onClose={onClose} />);
    act(() => vi.advanceTimersByTime(999));
    expect(onClose).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('cancels the wait when closed earlier, and never closes itself without autoHideMs', () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    const { rerender } = render(<StatusToast open message="Connecting…" autoHideMs={2500} onClose={onClose} />);
    rerender(<StatusToast open={false} message="Connecting…" autoHideMs={2500} onClose={onClose} />);
    expect(screen.queryByRole('status')).toBeNull();
    rerender(<StatusToast open message="Connecting…" onClose={onClose} />);
    act(() => vi.advanceTimersByTime(10_000));
    expect(onClose).not.toHaveBeenCalled();
  });
});
