import { useI18n } from '../../i18n';
import { formatRssi, signalTier, STRONG_RSSI_DBM, WEAK_RSSI_DBM, type SignalTier } from './deviceRules';

const LIT_GREY = '#cbd5e1';
const BAR_COLOURS: Record<SignalTier, readonly [string, string, string]> = {
  poor: ['#f87171', LIT_GREY, LIT_GREY],
  weak: ['#fbbf24', '#fbbf24', LIT_GREY],
  strong: ['#4ade80', '#4ade80', '#22c55e'],
};
const BAR_HEIGHTS = [4, 7, 11] as const;

/** Three bars of rising height in a 20 × 14 box, bottoms aligned, coloured by tier. */
export function SignalBars({ tier }: { tier: SignalTier }) {
  return (
    <svg width={20} height={14} viewBox="0 0 20 14" aria-hidden="true" data-tier={tier} className="shrink-0">
      {BAR_HEIGHTS.map((h, i) => (
        <rect key={h} x={1 + i * 7} y={13 - h} width={4} height={h} rx={1} fill={BAR_COLOURS[tier][i]} />
      ))}
    </svg>
  );
}

export function SignalStrength({ rssi, muted }: { rssi: number | null; muted: boolean }) {
  const { t } = useI18n();
  const tier = signalTier(rssi);
  const title =
    rssi === null
      ? t('signal.noRssi')
      : tier === 'strong'
        ? t('signal.rssiStrongTpl', { rssi, th: STRONG_RSSI_DBM })
        : tier === 'weak'
          ? t('signal.rssiWeakTpl', { rssi, lo: WEAK_RSSI_DBM, hi: STRONG_RSSI_DBM })
          : t('signal.rssiPoorTpl', { rssi, th: WEAK_RSSI_DBM });
  return (
    <span
      title={title}
      data-testid="signal"
      className={`inline-flex items-center gap-1.5 whitespace-nowrap tabular-nums ${muted ? 'text-slate-400 opacity-45' : 'text-slate-700'}`}
    >
      <SignalBars tier={tier} />
      {formatRssi(rssi)}
    </span>
  );
}
