// The heights behind the windowed history: where each row stands, which rows
// keep their measured height from one snapshot to the next, and which are
// measured next.
import { describe, expect, it } from 'vitest';
import { RowHeights } from '../src/historyHeights';
import type { TranscriptEntry } from '../src/types';

function entry(n: number, transcript = `Take ${n}`): TranscriptEntry {
  return { id: `entry-${n}`, created_at: '2024-05-01 10:00:00', mode: 'toggle', duration_ms: n, transcript, inserted: true };
}

/** Newest first, as fresh objects, as every snapshot brings them. */
function history(count: number): TranscriptEntry[] {
  return Array.from({ length: count }, (_, i) => entry(count - i));
}

/** Rows measured at 10 + their number, with gaps of 2. */
function measured(count: number): RowHeights {
  const heights = new RowHeights();
  heights.setLayout(500, 2);
  heights.setHistory(history(count));
  for (let i = 0; i < count; i++) heights.record(i, 10 + (count - i));
  heights.sum();
  return heights;
}

describe('row heights', () => {
  it('gives each row its top from the heights and gaps above it, and finds the row at an offset', () => {
    const heights = measured(3); // heights 13, 12, 11
    expect([0, 1, 2, 3].map((i) => heights.top(i))).toEqual([0, 15, 29, 42]);
    expect([-5, 0, 14.9, 15, 28, 29, 39, 500].map((y) => heights.rowAt(y))).toEqual([0, 0, 0, 1, 1, 2, 2, 2]);
  });

  it('sums fractional heights exactly, as the engine lays them out in 1/64 px', () => {
    const heights = new RowHeights();
    heights.setLayout(597.625, 13.59375);
    heights.setHistory(history(100000));
    for (let i = 0; i < 100000; i++) heights.record(i, i % 2 ? 133.59375 : 109.59375);
    heights.sum();
    expect(heights.top(100000)).toBe(50000 * (133.59375 + 109.59375) + 100000 * 13.59375);
  });

  it('a new entry at the top moves the others down and leaves their heights; it takes the mean until measured', () => {
    const heights = measured(4); // 14, 13, 12, 11
    expect(heights.setHistory(history(5))).toBe(1);
    heights.sum();
    expect([1, 2, 3, 4].map((i) => heights.height(i))).toEqual([14, 13, 12, 11]);
    expect(heights.isKnown(0)).toBe(false);
    expect(heights.height(0)).toBe(12.5);
    expect(heights.unknown(10)).toEqual([0]);
    expect(heights.unknownCount).toBe(1);
  });

  it('an entry whose content changed is measured again; the same history keeps everything', () => {
    const heights = measured(4);
    const changed = history(4);
    changed[2] = entry(2, 'Corrected take');
    expect(heights.setHistory(changed)).toBe(0);
    expect(heights.unknown(10)).toEqual([2]);
    heights.record(2, 12);
    expect(heights.setHistory(history(4))).toBe(0);
    expect(heights.unknown(10)).toEqual([2]);
  });

  it('measures from the newest, or the rows of a range; a new width makes every row unknown and keeps its height', () => {
    const heights = new RowHeights();
    heights.setLayout(500, 2);
    heights.setHistory(history(1000));
    expect(heights.unknown(3, 500, 900)).toEqual([500, 501, 502]);
    const first = heights.unknown(300);
    expect(first.slice(0, 3)).toEqual([0, 1, 2]);
    for (const index of first) heights.record(index, 50);
    expect(heights.unknown(2)).toEqual([300, 301]);
    heights.setLayout(400, 2);
    heights.sum();
    expect(heights.unknown(1)).toEqual([0]);
    expect(heights.unknownCount).toBe(1000);
    // Until measured again, a row keeps the height it had at the other width.
    expect(heights.height(0)).toBe(50);
  });
});
