import { errorText, invokeCommand } from '../../bridge';
import type { Translate } from '../../i18n';
import type { AppDialog } from '../../ui';

/** The actions of the settings that can be running; each guards itself and the others. */
export interface SettingsFlags {
  check: boolean;
  export: boolean;
  clear: boolean;
  logSwitch: boolean;
  logClear: boolean;
  reset: boolean;
}

export type SettingsFlag = keyof SettingsFlags;

export const idleFlags = (): SettingsFlags => ({
  check: false,
  export: false,
  clear: false,
  logSwitch: false,
  logClear: false,
  reset: false,
});

export interface SettingsContext extends Pick<AppDialog, 'alert' | 'confirm'> {
  t: Translate;
  /** The live flags, read by the guards; written only through setFlag. */
  flags: Readonly<SettingsFlags>;
  setFlag: (flag: SettingsFlag, on: boolean) => void;
  desktop: boolean;
}

async function whileFlag<T>(ctx: SettingsContext, flag: SettingsFlag, body: () => Promise<T>): Promise<T> {
  ctx.setFlag(flag, true);
  try {
    return await body();
  } finally {
    ctx.setFlag(flag, false);
  }
}

export const canExport = (f: SettingsFlags) => !(f.check || f.export || f.clear || f.reset);
export const canReset = (f: SettingsFlags) => !(f.reset || f.clear || f.check);

/** The check-for-updates button: the whole interactive update flow. */
export async function checkForUpdates(ctx: SettingsContext, runCheck: () => Promise<void>): Promise<void> {
  if (ctx.flags.check) return;
  if (!ctx.desktop) return ctx.alert(ctx.t('update.desktopOnly'));
  await whileFlag(ctx, 'check', runCheck);
}

/** What the demo switch reads when it acts, not when the button was drawn. */
export interface DemoSwitchState {
  demoOn: () => boolean;
  collecting: () => boolean;
}

/**
 * Flips the demo switch. Demo mode stops a running collection, so turning it on while one runs
 * asks first; declining leaves both as they are.
 */
export async function toggleDemoPreview(ctx: SettingsContext, state: DemoSwitchState, toggle: () => void): Promise<void> {
  if (state.demoOn() || !state.collecting()) return toggle();
  if (!(await ctx.confirm(ctx.t('settings.confirmDemoStopsCollection')))) return;
  // Another click may have turned it on while the question was showing.
  if (!state.demoOn()) toggle();
}

/** Saves a copy of the live database where the user chooses (demo mode included). */
export async function exportLiveDatabase(ctx: SettingsContext): Promise<void> {
  if (!canExport(ctx.flags)) return;
  if (!ctx.desktop) return ctx.alert(ctx.t('settings.desktopOnly'));
  await whileFlag(ctx, 'export', async () => {
    let path: string | null;
    try {
      path = await invokeCommand('export_live_database_save_as');
    } catch (error) {
      return ctx.alert(ctx.t('settings.exportDataFail', { error: errorText(error) }));
    }
    // null: the user cancelled the save dialog, which needs no message.
    if (path !== null) await ctx.alert(ctx.t('settings.exportDataSuccess', { path }));
  });
}

/** Deletes the collected samples of the live database, never the demo one. */
export async function clearCollectedData(
  ctx: SettingsContext,
  demoMode: boolean,
  alertDemoBlocked: () => Promise<void>,
  onAfterLiveClear: () => void,
): Promise<void> {
  if (ctx.flags.clear || ctx.flags.reset) return;
  if (demoMode) return alertDemoBlocked();
  await whileFlag(ctx, 'clear', async () => {
    if (!(await ctx.confirm(ctx.t('export.confirmClearLive')))) return;
    try {
      await invokeCommand('clear_all_devices');
    } catch (error) {
      return ctx.alert(ctx.t('export.alertClearFail', { error: errorText(error) }));
    }
    onAfterLiveClear();
  });
}

/**
 * Flips the daily log switch and answers the value to display. A failed change may have switched
 * the core anyway (it switches for this run before it stores the choice), so the switch is read back then
 * and the display follows the core; when that read fails too, it keeps the old value.
 */
export async function toggleLog(ctx: SettingsContext, displayed: boolean): Promise<boolean> {
  if (ctx.flags.logSwitch || !ctx.desktop) return displayed;
  return whileFlag(ctx, 'logSwitch', async () => {
    const next = !displayed;
    try {
      await invokeCommand('set_log_enabled', { enabled: next });
      return next;
    } catch {
      return invokeCommand('get_log_enabled').then(
        (value) => (typeof value === 'boolean' ? value : displayed),
        () => displayed,
      );
    }
  });
}

/** Opens the log folder in the file browser; nothing is said when it cannot. */
export async function openLogFolder(ctx: SettingsContext): Promise<void> {
  if (!ctx.desktop) return;
  await invokeCommand('open_log_dir').catch(() => undefined);
}

/** Deletes the daily log files after a confirmation and says how many went. */
export async function clearLogs(ctx: SettingsContext): Promise<void> {
  if (ctx.flags.logClear || !ctx.desktop) return;
  if (!(await ctx.confirm(ctx.t('settings.logClearConfirm')))) return;
  // A second click while the confirmation was showing already went through.
  if (ctx.flags.logClear) return;
  await whileFlag(ctx, 'logClear', async () => {
    let count: number;
    try {
      count = await invokeCommand('clear_log_files');
    } catch {
      return;
    }
    await ctx.alert(ctx.t('settings.logClearDone', { count }));
  });
}

export interface ResetHooks {
  collecting: boolean;
  /** The page's collection stop; not waited for. */
  onStopCollecting: () => void | Promise<void>;
  clearStoredPreferences: () => void;
  reload: () => void;
}

/**
 * Resets the application to its first state: stop a running collection (without waiting), reset
 * both databases in the core, forget the page's preferences and reload. The busy flag stays set
 * after a success, until the reload replaces the page.
 */
export async function factoryReset(ctx: SettingsContext, hooks: ResetHooks): Promise<void> {
  if (ctx.flags.reset || ctx.flags.clear) return;
  if (!ctx.desktop) return ctx.alert(ctx.t('settings.desktopOnly'));
  if (!(await ctx.confirm(ctx.t('settings.confirmFactoryReset')))) return;
  if (ctx.flags.reset || ctx.flags.clear) return;
  ctx.setFlag('reset', true);
  if (hooks.collecting) {
    try {
      void Promise.resolve(hooks.onStopCollecting()).catch(() => undefined);
    } catch {
      // The stop is best-effort; the reset goes on.
    }
  }
  try {
    await invokeCommand('factory_reset_application');
    hooks.clearStoredPreferences();
    hooks.reload();
  } catch (error) {
    await ctx.alert(ctx.t('settings.factoryResetFail', { error: errorText(error) }));
    ctx.setFlag('reset', false);
  }
}
