// The device table of the Devices tab. Not built yet: the tab shows an empty panel.
import type { PageDeviceRow } from '../../app/pageRows';

export interface DeviceTableProps {
  rows: readonly PageDeviceRow[];
  /** A collection runs and demo mode is off. */
  scanActive: boolean;
  embedded: boolean;
  demoPresentationMode: boolean;
  /** Given only in live mode. */
  onCollectChange?: (id: string, collect: boolean) => void;
  /** Given only in live mode. */
  onRemoveDevice?: (id: string) => void;
}

export function DeviceTable(_props: DeviceTableProps) {
  return null;
}
