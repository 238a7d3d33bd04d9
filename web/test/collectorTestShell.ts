// A stand-in for the desktop shell's window.__collector, for page tests. Vitest builds one with
// createTestShell; Playwright passes installTestShell to page.addInitScript so the page believes it
// runs inside the shell (the function is serialised, so it must not reference anything outside its
// own body). Tests steer it through the returned object, in Playwright as window.__collectorTest.

/** How one command answers. A function answer exists only in Vitest (it cannot be serialised). */
export type CommandAnswer =
  | { value: unknown; delayMs?: number }
  | { reject: string; delayMs?: number }
  | { pending: true }
  | { fn: (args: Record<string, unknown>) => unknown; delayMs?: number };

export interface TestShellConfig {
  /** Answers by command; a command without one rejects with "Command <name> not found". */
  answers?: Record<string, CommandAnswer>;
  /** What appVersion() answers; default "0.1.5". */
  version?: string;
  /** Set window.__collector and window.__collectorTest (default true). */
  install?: boolean;
}

export interface CallRecord {
  cmd: string;
  args: Record<string, unknown>;
}

export type Unlisten = () => void;

export interface CollectorTestShell {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  appVersion(): Promise<string>;

  /** Every invoke in call order. */
  readonly calls: CallRecord[];
  /** The argument objects of every call of one command. */
  callsOf(cmd: string): Record<string, unknown>[];
  answer(cmd: string, answer: CommandAnswer): void;
  /** Settles the oldest pending call of a command; false when none is pending. */
  resolvePending(cmd: string, value?: unknown): boolean;
  rejectPending(cmd: string, text: string): boolean;
  /** Calls every listener of an event with the payload (a JSON round trip, as the real bridge does). */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** While held, listen() does not complete until releaseListens(). */
  holdListens(): void;
  releaseListens(): void;
  /** listen() rejects with this text while set (a shell whose event API fails). */
  failListens(text: string | null): void;
}

export function installTestShell(config: TestShellConfig = {}): CollectorTestShell {
  const answers = new Map<string, CommandAnswer>(Object.entries(config.answers ?? {}));
  const calls: CallRecord[] = [];
  const pending = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let held: (() => void)[] | null = null;
  let listenFailure: string | null = null;

  const later = (ms: number | undefined) =>
    ms ? new Promise<void>((resolve) => setTimeout(resolve, ms)) : Promise.resolve();

  const shell: CollectorTestShell = {
    calls,
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const answer = answers.get(cmd);
      if (!answer) return Promise.reject(`Command ${cmd} not found`);
      if ('pending' in answer) {
        return new Promise((resolve, reject) => {
          const list = pending.get(cmd) ?? [];
          list.push({ resolve, reject });
          pending.set(cmd, list);
        });
      }
      return later(answer.delayMs).then(() => {
        if ('reject' in answer) return Promise.reject(answer.reject);
        if ('fn' in answer) return answer.fn(args);
        // A copy, so a test's value cannot be changed by the page.
        return answer.value === undefined ? null : JSON.parse(JSON.stringify(answer.value));
      });
    },
    listen(event, handler) {
      if (listenFailure !== null) return Promise.reject(listenFailure);
      const subscribe = () => {
        let set = listeners.get(event);
        if (!set) listeners.set(event, (set = new Set()));
        // Each subscription is its own entry, even for the same handler.
        const entry = (payload: unknown) => handler(payload);
        set.add(entry);
        return () => {
          set.delete(entry);
        };
      };
      if (!held) return Promise.resolve(subscribe());
      const gate = held;
      return new Promise<Unlisten>((resolve) => gate.push(() => resolve(subscribe())));
    },
    appVersion() {
      return Promise.resolve(config.version ?? '0.1.5');
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    answer(cmd, answer) {
      answers.set(cmd, answer);
    },
    resolvePending(cmd, value = null) {
      const next = pending.get(cmd)?.shift();
      next?.resolve(value);
      return next !== undefined;
    },
    rejectPending(cmd, text) {
      const next = pending.get(cmd)?.shift();
      next?.reject(text);
      return next !== undefined;
    },
    emit(event, payload) {
      const text = JSON.stringify(payload ?? null);
      for (const listener of [...(listeners.get(event) ?? [])]) listener(JSON.parse(text));
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    holdListens() {
      held ??= [];
    },
    releaseListens() {
      const gate = held ?? [];
      held = null;
      for (const complete of gate) complete();
    },
    failListens(text) {
      listenFailure = text;
    },
  };

  if (config.install !== false) {
    const w = window as unknown as { __collector?: unknown; __collectorTest?: unknown };
    w.__collector = { invoke: shell.invoke, listen: shell.listen, appVersion: shell.appVersion };
    w.__collectorTest = shell;
  }
  return shell;
}

/** A shell that is not installed on window: for tests that place it themselves. */
export function createTestShell(config: Omit<TestShellConfig, 'install'> = {}): CollectorTestShell {
  return installTestShell({ ...config, install: false });
}
