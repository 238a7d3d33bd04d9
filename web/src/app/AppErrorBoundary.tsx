import { Component, type ErrorInfo, type ReactNode } from 'react';
import { lookupText, readStoredLocale } from '../i18n';

interface State {
  error: unknown;
  failed: boolean;
}

/** The message shown for a thrown value: an Error's message, anything else as text. */
export function renderErrorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return Object.prototype.toString.call(error);
  }
}

/**
 * Replaces the whole page with an error page when any part of it throws while rendering. It sits
 * outside the locale provider, so it reads the stored language itself.
 */
export class AppErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[AppErrorBoundary]', error, info.componentStack);
  }

  private reload = () => {
    this.setState({ error: null, failed: false });
    window.location.reload();
  };

  render() {
    if (!this.state.failed) return this.props.children;
    const locale = readStoredLocale();
    return (
      <div role="alert" className="flex h-screen items-center justify-center bg-slate-950 p-6 text-slate-100">
        <div className="flex w-full max-w-2xl flex-col gap-4 rounded-lg bg-slate-900 p-6 shadow-xl">
          <h1 className="text-lg font-semibold">{lookupText(locale, 'errors.renderTitle')}</h1>
          <p className="text-sm text-slate-300">{lookupText(locale, 'errors.renderBody')}</p>
          <pre className="max-h-72 overflow-auto whitespace-pre-wrap break-words rounded bg-slate-950 p-3 text-xs text-red-300">
            {renderErrorMessage(this.state.error)}
          </pre>
          <div>
            <button
              type="button"
              onClick={this.reload}
              className="rounded-md bg-blue-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-blue-700"
            >
              {lookupText(locale, 'errors.reload')}
            </button>
          </div>
        </div>
      </div>
    );
  }
}
