const DEMO_ID = /^demo-device-(\d+)$/i;
const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

/** 32-bit FNV-1a over the UTF-16 code units of a text. */
export function fnv1a32(text: string): number {
  let hash = FNV_OFFSET;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return hash;
}

/**
 * A stable colour per device id: demo devices by their number, so neighbours differ; any other id
 * by its hash. Hues step by the golden angle so close numbers land far apart on the wheel.
 */
export function deviceColor(deviceId: string): string {
  const demo = DEMO_ID.exec(deviceId);
  const n = demo ? Number(demo[1]) : fnv1a32(deviceId) % 401;
  const hue = ((((n % 601) + 503) * 137.508) % 360).toFixed(1);
  const saturation = 52 + (n % 6) * 5;
  const lightness = 41 + (Math.floor(n / 16) % 5) * 3;
  return `hsl(${hue} ${saturation}% ${lightness}%)`;
}
