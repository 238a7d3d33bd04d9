// The keyboard and focus rules of every open modal, held in one place so that their order is fixed.
//
// Keys reach the open modals in this order:
//   1. A modal that takes every key (the dialog queue) sees each key first: the guard is registered
//      on window in the capture phase when the first modal code runs, before any panel registers a
//      handler of its own. Nothing behind it sees a key; Escape cancels it, Tab walks its controls.
//   2. Then the page's own handlers, in their order (a list inside a modal that closes on Escape
//      takes that Escape alone).
//   3. Last, in the bubble phase on window, the top modal: Escape closes it, Tab walks its controls.
// A layer marked with ABOVE_DIALOGS_ATTRIBUTE (the blocking download and rebuild modals) lies above
// all of them: its keys and its focus are left alone.
//
// When a modal closes while it holds the focus, the focus goes back to the element that had it when
// the modal opened, so the next key acts where the user left off.

/**
 * Marks a layer that lies above the dialogs (the motion-event rebuild modal): the dialog queue
 * leaves its keys and its focus alone.
 */
export const ABOVE_DIALOGS_ATTRIBUTE = 'data-above-dialogs';

/** Elements that may take the keyboard focus inside a modal box. */
const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]';

export interface ModalEntry {
  /** The modal's box; focus is kept inside it. */
  box: () => HTMLElement | null;
  /** Escape: absent, Escape leaves the modal open. */
  onEscape?: () => void;
  /** Sees every key first and lets none through to the page (the dialog queue). */
  takesAllKeys: boolean;
  /** Neither keys nor focus (a blocking display without controls of its own). */
  passive: boolean;
}

// In opening order: the last one is on top.
const open: ModalEntry[] = [];

// The element that last took the focus. A button that disables itself while its action runs (the
// export) drops the focus to the body before the action's dialog opens; it is still the opener.
let lastFocused: HTMLElement | null = null;
// A way back that waits for its opener to be enabled again; any other focus change ends it.
let pendingReturn: { opener: HTMLElement; stop: () => void } | null = null;

function endPendingReturn(): void {
  pendingReturn?.stop();
  pendingReturn = null;
}

function focusedElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

/** Registers an open modal; the answer removes it again and gives the focus back to its opener. */
export function openModal(entry: ModalEntry): () => void {
  installModalKeys();
  // The next dialog of a queue opens before the opener of the one before is enabled again.
  const opener = focusedElement() ?? pendingReturn?.opener ?? (lastFocused?.isConnected ? lastFocused : null);
  endPendingReturn();
  const box = entry.box();
  open.push(entry);
  return () => {
    const at = open.indexOf(entry);
    if (at >= 0) open.splice(at, 1);
    // Only a modal that held the focus gives it back: one closed beneath another, or after the user
    // moved on, leaves the focus where it is.
    const active = focusedElement();
    if (opener && (active === null || (box?.contains(active) ?? false))) returnFocus(opener);
  };
}

const isDisabled = (element: HTMLElement) => element.matches(':disabled');

function returnFocus(opener: HTMLElement): void {
  if (!opener.isConnected) return;
  if (!isDisabled(opener)) {
    opener.focus();
    return;
  }
  // Its action ends only after its dialog has closed: the focus follows once it is enabled again.
  const watch = new MutationObserver(() => {
    if (isDisabled(opener)) return;
    endPendingReturn();
    if (opener.isConnected && focusedElement() === null) opener.focus();
  });
  watch.observe(opener, { attributes: true, attributeFilter: ['disabled'] });
  pendingReturn = { opener, stop: () => watch.disconnect() };
}

function topWhere(test: (entry: ModalEntry) => boolean): ModalEntry | undefined {
  for (let i = open.length - 1; i >= 0; i--) {
    const entry = open[i]!;
    if (test(entry)) return entry;
  }
  return undefined;
}

function inUpperLayer(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(`[${ABOVE_DIALOGS_ATTRIBUTE}]`) !== null;
}

/** Moves the focus to the next (or previous) focusable element of the box, wrapping around. */
function cycleFocus(box: HTMLElement | null, backwards: boolean): void {
  if (!box) return;
  // Disabled controls and what is out of the tab order (tabindex="-1", such as a calendar's days
  // other than the one it lets the focus into) are no Tab stops.
  const items = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((item) => item.tabIndex >= 0 && !isDisabled(item));
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? (backwards ? items.length - 1 : 0) : (at + (backwards ? -1 : 1) + items.length) % items.length;
  items[next]?.focus();
}

function onKeyFirst(event: KeyboardEvent): void {
  const top = topWhere((e) => e.takesAllKeys);
  if (!top || inUpperLayer(event.target)) return;
  // Nothing behind the modal sees a key; its own buttons still get their clicks.
  event.stopImmediatePropagation();
  handleKey(top, event);
}

function onKeyLast(event: KeyboardEvent): void {
  const top = topWhere((e) => !e.passive);
  if (!top || top.takesAllKeys || inUpperLayer(event.target)) return;
  handleKey(top, event);
}

function handleKey(top: ModalEntry, event: KeyboardEvent): void {
  if (event.key === 'Escape') {
    event.preventDefault();
    top.onEscape?.();
  } else if (event.key === 'Tab') {
    event.preventDefault();
    cycleFocus(top.box(), event.shiftKey);
  }
}

function onFocusIn(event: FocusEvent): void {
  const target = event.target;
  if (target instanceof HTMLElement) lastFocused = target;
  endPendingReturn();
  const top = topWhere((e) => !e.passive);
  const box = top?.box();
  if (!box || inUpperLayer(target)) return;
  if (target instanceof Node && box.contains(target)) return;
  cycleFocus(box, false);
}

/**
 * Registers the window listeners, once. The dialog queue calls it when it first renders, so the
 * capture-phase guard comes before every handler a panel registers later.
 */
export function installModalKeys(): void {
  if (typeof window === 'undefined') return;
  // Adding the same listener twice is a no-op, so later calls keep the first position.
  window.addEventListener('keydown', onKeyFirst, true);
  window.addEventListener('keydown', onKeyLast);
  window.addEventListener('focusin', onFocusIn, true);
}
