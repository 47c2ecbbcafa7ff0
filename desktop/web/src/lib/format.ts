// Number formats of the dashboard.

/** 1800 -> "1.8s", 1000 -> "1s", 1250 -> "1.25s". */
export function formatSilence(ms: number): string {
  return `${ms / 1000}s`;
}

/** One decimal, halves rounded up: 5300 -> "5.3s", 0 -> "0.0s", 1250 -> "1.3s". */
export function formatDuration(ms: number): string {
  // Whole tenths first, so halves such as 1150 do not fall to binary rounding.
  const tenths = Math.floor((ms + 50) / 100);
  return `${Math.floor(tenths / 10)}.${tenths % 10}s`;
}

/** 16000.0 -> "16000 Hz", 22.5 -> "23 Hz". */
export function formatSampleRate(rate: number): string {
  return `${Math.round(rate)} Hz`;
}
