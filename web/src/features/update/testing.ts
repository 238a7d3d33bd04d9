// Helpers for the update tests: a scripted dialog and a progress recorder.
import { lookupText, type Translate } from '../../i18n';
import type { AppDialog, ConfirmOptions } from '../../ui';

export const tEn: Translate = (key, values) => lookupText('en', key, values);

export interface ScriptedDialog extends Pick<AppDialog, 'alert' | 'confirm'> {
  /** Every dialog shown, in order: "alert: …" or "confirm: … [confirm/cancel]". */
  shown: string[];
}

/** Confirmations answer from `answers` in order (true when the list runs out). */
export function scriptedDialog(answers: boolean[] = []): ScriptedDialog {
  const shown: string[] = [];
  return {
    shown,
    alert: async (message: string) => {
      shown.push(`alert: ${message}`);
    },
    confirm: async (message: string, options: ConfirmOptions = {}) => {
      shown.push(`confirm: ${message} [${options.confirmText ?? ''}/${options.cancelText ?? ''}]`);
      return answers.shift() ?? true;
    },
  };
}

export function progressRecorder() {
  const values: string[] = [];
  const set = (value: number | null, options?: { modal?: boolean }) => {
    values.push(value === null ? 'null' : `${value}${options?.modal === true ? ' modal' : ''}`);
  };
  return { values, set };
}
