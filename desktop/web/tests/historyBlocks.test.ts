// How the history is cut into blocks from one snapshot to the next: which
// blocks keep their identity (and so are not visited again) and that the rows
// they hold are always the snapshot's, in order.
import { describe, expect, it } from 'vitest';
import { type Block, blockSize, regroup } from '../src/historyBlocks';
import type { TranscriptEntry } from '../src/types';

function entry(n: number, transcript = `Take ${n}`): TranscriptEntry {
  return { id: `entry-${n}`, created_at: '2024-05-01 10:00:00', mode: 'toggle', duration_ms: n, transcript, inserted: true };
}

/** Newest first, as fresh objects, as every snapshot brings them. */
function history(count: number): TranscriptEntry[] {
  return Array.from({ length: count }, (_, i) => entry(count - i));
}

const rows = (blocks: readonly Block[]) => blocks.flatMap((block) => block.entries);
const kept = (before: readonly Block[], after: readonly Block[]) => after.filter((block) => before.includes(block)).length;

describe('history blocks', () => {
  it.each([0, 1, 63, 64, 65, 200])('%i entries: older blocks full, the newest holds the rest', (count) => {
    const blocks = regroup([], history(count));
    expect(rows(blocks)).toEqual(history(count));
    expect(blocks.map((block) => block.number)).toEqual([...Array(blocks.length).keys()].reverse());
    expect(blocks.slice(1).every((block) => block.entries.length === blockSize)).toBe(true);
  });

  it.each([0, 10, 64, 127, 128])('an entry added to %i renews the newest block alone', (count) => {
    const before = regroup([], history(count));
    const after = regroup(before, history(count + 1));
    expect(rows(after)).toEqual(history(count + 1));
    expect(after.length - kept(before, after)).toBe(1);
    expect(after.slice(1).every((block) => before.includes(block))).toBe(true);
  });

  it('a snapshot showing the same history gives back the same blocks', () => {
    const before = regroup([], history(150));
    expect(regroup(before, history(150))).toBe(before);
  });

  it('a changed entry in an old block renews that block alone', () => {
    const before = regroup([], history(200));
    const changed = history(200);
    changed[180] = entry(20, 'Corrected take');
    const after = regroup(before, changed);
    expect(rows(after)).toEqual(changed);
    expect(after.length - kept(before, after)).toBe(1);
    expect(before.includes(after[after.length - 1])).toBe(false);
  });

  it('a shorter or different history is shown as it is', () => {
    const before = regroup([], history(200));
    expect(rows(regroup(before, history(70)))).toEqual(history(70));
    const other = history(200).map((e) => ({ ...e, inserted: false }));
    const after = regroup(before, other);
    expect(rows(after)).toEqual(other);
    expect(kept(before, after)).toBe(0);
  });
});
