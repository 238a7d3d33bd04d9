import { useEffect, useRef, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { ABOVE_DIALOGS_ATTRIBUTE, openModal } from './modalStack';

export interface ModalProps {
  /** The stacking level of the backdrop. */
  layer: number;
  /** The backdrop's tint, a Tailwind background class. */
  backdrop: string;
  /**
   * Closes the modal on Escape and on a press on the backdrop. Absent, only the modal's own
   * controls close it (a confirmation without a cancel button, a blocking display).
   */
  onClose?: () => void;
  /** Whether a press on the backdrop closes the modal (with onClose); true unless said otherwise. */
  backdropCloses?: boolean;
  /** The dialog queue: it sees every key first and none reaches the page behind it. */
  takesAllKeys?: boolean;
  /** A blocking display above the dialog queue, with no keys or focus of its own to guard. */
  aboveDialogs?: boolean;
  role?: 'dialog' | 'alertdialog';
  labelledBy?: string;
  describedBy?: string;
  busy?: boolean;
  testId?: string;
  backdropTestId?: string;
  /** The box: its size, padding and colours. */
  className: string;
  style?: CSSProperties;
  boxRef?: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}

/**
 * The frame of every modal of the page: a backdrop over the whole window and a centred box,
 * rendered into the document body. Escape and the focus follow the order of ui/modalStack.ts.
 */
export function Modal(props: ModalProps) {
  const ownBox = useRef<HTMLDivElement>(null);
  const box = props.boxRef ?? ownBox;
  // The listeners read the latest close operation, not the one of the render that opened the modal.
  const onClose = useRef(props.onClose);
  useEffect(() => {
    onClose.current = props.onClose;
  });
  const { takesAllKeys = false, aboveDialogs = false, backdropCloses = true } = props;
  useEffect(
    () =>
      openModal({
        box: () => box.current,
        onEscape: () => onClose.current?.(),
        takesAllKeys,
        passive: aboveDialogs,
      }),
    [box, takesAllKeys, aboveDialogs],
  );

  return createPortal(
    <div
      data-testid={props.backdropTestId}
      className={`fixed inset-0 flex items-center justify-center p-4 ${props.backdrop}`}
      style={{ zIndex: props.layer }}
      {...(aboveDialogs ? { [ABOVE_DIALOGS_ATTRIBUTE]: '' } : {})}
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // A press on the backdrop takes no focus, so the focus the closing modal gives back stays.
        event.preventDefault();
        if (backdropCloses) props.onClose?.();
      }}
    >
      <div
        ref={box}
        role={props.role ?? 'dialog'}
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        aria-describedby={props.describedBy}
        aria-busy={props.busy}
        data-testid={props.testId}
        className={props.className}
        style={props.style}
      >
        {props.children}
      </div>
    </div>,
    document.body,
  );
}
