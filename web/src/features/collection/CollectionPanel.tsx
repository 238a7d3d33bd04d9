// The collection panel in the sidebar: interval field and start/stop button. Not built yet; the
// page shell already hands it everything it needs.
export interface CollectionPanelProps {
  intervalMin: number;
  onIntervalMinChange: (minutes: number) => void;
  /** The page state owns the collecting flag; the panel shows it and reports each switch. */
  collecting: boolean;
  onCollectionChange: (collecting: boolean) => void;
  demoPresentationMode: boolean;
  demoHydrateBusy: boolean;
}

export function CollectionPanel(_props: CollectionPanelProps) {
  return null;
}
