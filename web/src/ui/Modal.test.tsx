import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Modal } from './Modal';

afterEach(cleanup);

const escape = () => act(() => void (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
const tab = (shiftKey = false) =>
  act(() => void (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true })));
const openTitles = () => screen.queryAllByTestId(/^modal-/).map((e) => e.dataset.testid?.slice('modal-'.length));

/** Two modals the test opens in turn; each closes itself on Escape or a press on its backdrop. */
function Stack({ lowerClosable = true }: { lowerClosable?: boolean }) {
  const [open, setOpen] = useState({ lower: true, upper: false });
  return (
    <>
      <button type="button">page</button>
      {open.lower && (
        <Modal layer={10} backdrop="" backdropTestId="lower-backdrop" onClose={lowerClosable ? () => setOpen((o) => ({ ...o, lower: false })) : undefined} className="">
          <span data-testid="modal-lower" />
          <button type="button" onClick={() => setOpen((o) => ({ ...o, upper: true }))}>
            open upper
          </button>
          <input aria-label="lower field" />
        </Modal>
      )}
      {open.upper && (
        <Modal layer={20} backdrop="" onClose={() => setOpen((o) => ({ ...o, upper: false }))} className="">
          <span data-testid="modal-upper" />
          <button type="button">upper button</button>
        </Modal>
      )}
    </>
  );
}

describe('Modal', () => {
  it('Escape closes the top modal first, then the one below', () => {
    render(<Stack />);
    act(() => screen.getByRole('button', { name: 'open upper' }).click());
    expect(openTitles()).toContain('upper');
    escape();
    expect(openTitles()).toEqual(['lower']);
    escape();
    expect(openTitles()).toEqual([]);
  });

  it('a press on the backdrop closes it; without a close operation neither that nor Escape does', () => {
    const { unmount } = render(<Stack />);
    fireEvent.mouseDown(screen.getByRole('button', { name: 'open upper' }));
    expect(openTitles()).toEqual(['lower']);
    fireEvent.mouseDown(screen.getByTestId('lower-backdrop'));
    expect(openTitles()).toEqual([]);
    unmount();

    render(<Stack lowerClosable={false} />);
    fireEvent.mouseDown(screen.getByTestId('lower-backdrop'));
    escape();
    expect(openTitles()).toEqual(['lower']);
  });

  it('keeps the focus inside the top modal: Tab walks round, focus moved behind it comes back', () => {
    render(<Stack />);
    const [openUpper, field] = [screen.getByRole('button', { name: 'open upper' }), screen.getByLabelText('lower field')];
    act(() => openUpper.focus());
    tab();
    expect(document.activeElement).toBe(field);
    tab();
    expect(document.activeElement).toBe(openUpper);
    tab(true);
    expect(document.activeElement).toBe(field);
    act(() => screen.getByRole('button', { name: 'page' }).focus());
    expect(document.activeElement).toBe(openUpper);
    act(() => openUpper.click());
    act(() => field.focus());
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'upper button' }));
  });

  it('Tab skips what is out of the tab order: tabindex="-1" and disabled controls', () => {
    render(
      <Modal layer={10} backdrop="" className="">
        <button type="button">first</button>
        <button type="button" tabIndex={-1}>
          roving
        </button>
        <button type="button" disabled>
          off
        </button>
        <span tabIndex={-1}>span out</span>
        <span tabIndex={0}>span in</span>
        <button type="button">last</button>
      </Modal>,
    );
    const first = screen.getByRole('button', { name: 'first' });
    act(() => first.focus());
    const stops: (string | null)[] = [];
    for (let i = 0; i < 4; i++) {
      tab();
      stops.push(document.activeElement?.textContent ?? null);
    }
    expect(stops).toEqual(['span in', 'last', 'first', 'span in']);
    tab(true);
    expect(document.activeElement).toBe(first);
  });
});

/** A page with a button that opens a modal; the modal closes on Escape, its backdrop or its button. */
function Opener({
  opener = (open) => (
    <button type="button" onClick={open}>
      open
    </button>
  ),
  onClosed,
}: {
  opener?: (open: () => void) => ReactNode;
  onClosed?: () => void;
}) {
  const [open, setOpen] = useState(false);
  const close = () => {
    setOpen(false);
    onClosed?.();
  };
  return (
    <>
      {opener(() => setOpen(true))}
      <button type="button">elsewhere</button>
      {open && (
        <Modal layer={10} backdrop="" backdropTestId="backdrop" onClose={close} className="">
          <span data-testid="modal-one" />
          <button type="button" onClick={close}>
            close
          </button>
        </Modal>
      )}
    </>
  );
}

describe('the focus after a modal closes', () => {
  const openFrom = (name = 'open') => {
    const opener = screen.getByRole('button', { name });
    act(() => opener.focus());
    act(() => opener.click());
    expect(openTitles()).toEqual(['one']);
    act(() => screen.getByRole('button', { name: 'close' }).focus());
    return opener;
  };

  it.each([
    ['Escape', () => escape()],
    ['its button', () => act(() => screen.getByRole('button', { name: 'close' }).click())],
    ['its backdrop', () => void fireEvent.mouseDown(screen.getByTestId('backdrop'))],
  ])('returns to the element that opened it (%s)', (_how, close) => {
    render(<Opener />);
    const opener = openFrom();
    close();
    expect(openTitles()).toEqual([]);
    expect(document.activeElement).toBe(opener);
  });

  it('a press on the backdrop does not move the focus itself', () => {
    render(<Opener />);
    openFrom();
    expect(fireEvent.mouseDown(screen.getByTestId('backdrop'))).toBe(false);
  });

  it('returns to a modal below when one above it closes', () => {
    render(<Stack />);
    const openUpper = screen.getByRole('button', { name: 'open upper' });
    act(() => openUpper.focus());
    act(() => openUpper.click());
    act(() => screen.getByRole('button', { name: 'upper button' }).focus());
    escape();
    expect(openTitles()).toEqual(['lower']);
    expect(document.activeElement).toBe(openUpper);
  });

  it('an opener that is disabled while its action runs gets the focus once the action has ended', async () => {
    // As the export: the button stays disabled until its dialog has been closed and its action ends.
    function Busy() {
      const [busy, setBusy] = useState(false);
      return (
        <Opener
          opener={(open) => (
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                setBusy(true);
                open();
              }}
            >
              export
            </button>
          )}
          onClosed={() => void Promise.resolve().then(() => setBusy(false))}
        />
      );
    }
    render(<Busy />);
    const opener = openFrom('export');
    expect((opener as HTMLButtonElement).disabled).toBe(true);
    await act(async () => screen.getByRole('button', { name: 'close' }).click());
    expect((opener as HTMLButtonElement).disabled).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it('leaves the focus alone when the modal closes beneath another one', () => {
    function Beneath() {
      const [open, setOpen] = useState({ lower: false, upper: false });
      return (
        <>
          <button type="button" onClick={() => setOpen({ lower: true, upper: true })}>
            open
          </button>
          {open.lower && (
            <Modal layer={10} backdrop="" className="">
              <span data-testid="modal-lower" />
            </Modal>
          )}
          {open.upper && (
            <Modal layer={20} backdrop="" className="">
              <button type="button">first</button>
              <button type="button" onClick={() => setOpen({ lower: false, upper: true })}>
                close lower
              </button>
            </Modal>
          )}
        </>
      );
    }
    render(<Beneath />);
    const opener = screen.getByRole('button', { name: 'open' });
    act(() => opener.focus());
    act(() => opener.click());
    const closeLower = screen.getByRole('button', { name: 'close lower' });
    act(() => closeLower.focus());
    act(() => closeLower.click());
    expect(screen.queryByTestId('modal-lower')).toBeNull();
    expect(document.activeElement).toBe(closeLower);
  });
});
