import { useEffect, useState } from 'react';
import { nativeBridge } from './native';
import { readPlaceholderStatus, type PlaceholderStatus } from './placeholder';

export function App() {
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
      <h1 className="text-2xl font-semibold">Pelmora Counter Collector</h1>
      <p data-testid="version" className="text-sm text-slate-500">
        version {status?.version ?? '…'}
      </p>
      <p data-testid="probe" className="font-mono text-sm">
        {status?.probe ?? 'loading…'}
      </p>
    </main>
  );
}
