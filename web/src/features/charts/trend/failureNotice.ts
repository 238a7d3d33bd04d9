/**
 * The live chart loads again at every sampling tick, so a database that keeps failing fails every
 * load the same way. The user is told of a failure once, and only while the chart is on screen: a
 * failure met while hidden is told when the chart is shown (unless a load worked in between).
 */
export class LoadFailureNotice {
  private told: string | null = null;
  private pending: string | null = null;

  constructor(private readonly tell: (message: string) => Promise<void>) {}

  /** A load failed with `message`; settles once the chart may go on (the user closed the alert, or none is shown now). */
  failed(message: string, onScreen: boolean): Promise<void> {
    if (message === this.told || message === this.pending) return Promise.resolve();
    if (!onScreen) {
      this.pending = message;
      return Promise.resolve();
    }
    this.told = message;
    this.pending = null;
    return this.tell(message);
  }

  /** The chart came on screen. */
  shown(): void {
    const message = this.pending;
    if (message === null) return;
    this.pending = null;
    this.told = message;
    void this.tell(message);
  }

  /** A load worked: the next failure is news again. */
  succeeded(): void {
    this.told = null;
    this.pending = null;
  }
}
