import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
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
});
