import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppErrorBoundary } from './AppErrorBoundary';
import { bootPage, removeBootSplash } from './boot';

function shell(withRoot = true) {
  document.body.innerHTML = `<div id="app-boot-splash"></div>${withRoot ? '<div id="root"></div>' : ''}`;
}
const splash = () => document.getElementById('app-boot-splash');

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('boot', () => {
  it('fades the splash two frames after mounting, then removes it after 520 ms', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    shell();
    const render = vi.fn();
    bootPage(document, render);
    expect(render).toHaveBeenCalledWith(document.getElementById('root'));
    vi.advanceTimersToNextFrame();
    expect(splash()?.className).toBe('');
    vi.advanceTimersToNextFrame();
    expect(splash()?.className).toBe('boot-splash--out');
    vi.advanceTimersByTime(519);
    expect(splash()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(splash()).toBeNull();
    removeBootSplash(document);
  });

  it('without #root: the splash goes and the body holds only the fixed message', () => {
    shell(false);
    const render = vi.fn();
    bootPage(document, render);
    expect(render).not.toHaveBeenCalled();
    expect(document.body.innerHTML).toBe('<p>Error: #root element missing from index.html.</p>');
  });

  it('a first render that throws shows its text in place of the page', () => {
    shell();
    bootPage(document, () => {
      throw new Error('<b>no</b> container');
    });
    expect(splash()?.className).toBe('boot-splash--out');
    const block = document.querySelector('#root > pre') as HTMLElement;
    expect(block.textContent).toBe('Error: <b>no</b> container');
    expect(block.children).toHaveLength(0);
  });
});

function Boom({ error }: { error: unknown }): never {
  throw error;
}

describe('AppErrorBoundary', () => {
  it.each([
    ['no stored language: English', null, new Error('bad date'), 'UI render error', 'bad date', 'Reload'],
    ['stored Chinese', 'zh', 'plain text thrown', null, 'plain text thrown', null],
  ])('%s', (_name, stored, error, title, message, button) => {
    if (stored) localStorage.setItem('collector.locale', stored);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <AppErrorBoundary>
        <Boom error={error} />
      </AppErrorBoundary>,
    );
    const heading = screen.getByRole('heading').textContent;
    if (title) expect(heading).toBe(title);
    else expect(heading).not.toBe('UI render error');
    expect(screen.getByText(message).tagName).toBe('PRE');
    if (button) expect(screen.getByRole('button').textContent).toBe(button);
    expect(logged.mock.calls.some((c) => c[0] === '[AppErrorBoundary]' && c[1] === error && typeof c[2] === 'string')).toBe(true);
  });
});
