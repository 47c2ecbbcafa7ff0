import { sameEntry } from './lib/sameContent';
import type { TranscriptEntry } from './types';

// History rows are grouped in blocks counted from the oldest entry. Entries are
// only ever added at the front, so a new transcript changes the newest block
// alone, and every older block keeps its number and its entries.
export const blockSize = 64;

export interface Block {
  /** Number of the block, counted from the oldest end; names it for good. */
  number: number;
  entries: readonly TranscriptEntry[];
}

function holds(entries: readonly TranscriptEntry[], history: readonly TranscriptEntry[], start: number, end: number) {
  if (entries.length !== end - start) return false;
  for (let i = 0; i < entries.length; i++) {
    if (!sameEntry(entries[i], history[start + i])) return false;
  }
  return true;
}

/**
 * The blocks of `history`, newest first. Every snapshot brings fresh objects,
 * so a block whose entries show the same as in `previous` is taken from there
 * unchanged: the rows below it compare by identity and cost nothing, and the
 * whole history is read once, without copying, when little has changed.
 * Returns `previous` itself when nothing has.
 */
export function regroup(previous: readonly Block[], history: readonly TranscriptEntry[]): readonly Block[] {
  const count = Math.ceil(history.length / blockSize);
  const blocks: Block[] = new Array<Block>(count);
  let reused = 0;
  for (let number = 0; number < count; number++) {
    const end = history.length - number * blockSize;
    const start = Math.max(0, end - blockSize);
    const old = previous[previous.length - 1 - number];
    if (old && holds(old.entries, history, start, end)) {
      blocks[count - 1 - number] = old;
      reused++;
    } else {
      blocks[count - 1 - number] = { number, entries: history.slice(start, end) };
    }
  }
  return reused === count && count === previous.length ? previous : blocks;
}
