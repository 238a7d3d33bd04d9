export type { CommandArgs, CommandArgsParam, CommandName, CommandResults, NoArgs } from './commands';
export { SubscriptionScope, listenEvent, useCoreEvent, type CoreEventHandler, type CoreEventName, type CoreEvents } from './events';
export { errorText, getAppVersion, invokeCommand, isDesktopShell } from './invoke';
export type * from './types';
