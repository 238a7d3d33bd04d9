import { nativeBridge, type CollectorBridge } from '../native';
import type { CommandArgsParam, CommandName, CommandResults } from './commands';

/** True inside the desktop shell, which injects window.__collector before any page script runs. */
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && nativeBridge() !== undefined;
}

// The shell's API, looked up on every use. Outside the shell the call fails the way a script
// engine would: with a TypeError, whose text tells the user what is missing.
export function requireBridge(what: string): CollectorBridge {
  const bridge = typeof window === 'undefined' ? undefined : nativeBridge();
  if (!bridge) throw new TypeError(`window.__collector is undefined: ${what} needs the desktop app`);
  return bridge;
}

/**
 * Calls a core command with its argument object ({} for commands without arguments). Resolves with
 * the command's JSON answer; rejects with the core's display text (a string), or with the engine's
 * error when the call cannot be made at all (outside the desktop shell).
 */
export async function invokeCommand<C extends CommandName>(
  cmd: C,
  ...args: CommandArgsParam<C>
): Promise<CommandResults[C]> {
  const bridge = requireBridge(cmd);
  return (await bridge.invoke(cmd, args[0] ?? {})) as CommandResults[C];
}

/** The running program's version text. Rejects outside the desktop shell. */
export async function getAppVersion(): Promise<string> {
  return requireBridge('the version query').appVersion();
}

/**
 * The display text of a failure: a core text stays as it is, an engine error becomes
 * "Name: message" (the engine's own text conversion).
 */
export function errorText(error: unknown): string {
  try {
    return String(error);
  } catch {
    return Object.prototype.toString.call(error);
  }
}
