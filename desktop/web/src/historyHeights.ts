import { sameEntry } from './lib/sameContent';
import type { TranscriptEntry } from './types';

// The heights of all history rows, drawn or not, so that the list can draw the
// rows in view alone and hold the place of the others at their true size.
// A row's height is known once it has been laid out at the list's present
// width; until then it counts as the mean of the known rows (or what it had at
// an earlier width). Heights are not shared between rows of the same content:
// a history's entries differ at least in their time, and a table of them
// would cost as much memory as their texts. Tops are summed only in `sum`, so
// between two sums they stay those of the rows last drawn.

// What is known of a row's height.
const guessed = 0;
const known = 1;
/** Laid out at an earlier width: keeps that height until measured again. */
const stale = 2;

/** Height of a row before any row has been measured: two lines of transcript. */
const firstGuess = 130;

export class RowHeights {
  private entries: readonly TranscriptEntry[] = [];
  private heights = new Float64Array(0);
  private states = new Uint8Array(0);
  /** starts[i]: the top of row i from the top of the first; starts[count]: the end of the last gap. */
  private starts = new Float64Array(1);
  private knownSum = 0;
  private knownCount = 0;
  /** Every row below this index is known. */
  private cursor = 0;
  /** The gap between two rows, as the engine lays it out. */
  gap = 0;
  /** The width the known heights hold for; -1 before the first layout. */
  width = -1;

  get count(): number {
    return this.entries.length;
  }

  get history(): readonly TranscriptEntry[] {
    return this.entries;
  }

  /** Top of row `index` (the end of the rows' last gap when `index` is the count). */
  top(index: number): number {
    return this.starts[Math.max(0, Math.min(index, this.count))];
  }

  height(index: number): number {
    return this.heights[index];
  }

  isKnown(index: number): boolean {
    return this.states[index] === known;
  }

  /** The row that holds offset `y`, or the nearest one. */
  rowAt(y: number): number {
    let low = 0;
    let high = this.count - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts[middle] <= y) low = middle;
      else high = middle - 1;
    }
    return Math.max(0, low);
  }

  /**
   * Takes the history of a new snapshot. Entries only ever come at the front,
   * so rows are matched from the oldest end, and a row whose entry shows the
   * same keeps its height. Returns by how many places the old rows moved down.
   */
  setHistory(history: readonly TranscriptEntry[]): number {
    const shift = history.length - this.entries.length;
    const oldEntries = this.entries;
    const oldHeights = this.heights;
    const oldStates = this.states;
    this.entries = history;
    this.heights = new Float64Array(history.length);
    this.states = new Uint8Array(history.length);
    this.knownSum = 0;
    this.knownCount = 0;
    this.cursor = 0;
    for (let i = 0; i < history.length; i++) {
      const j = i - shift;
      if (j >= 0 && j < oldEntries.length && sameEntry(oldEntries[j], history[i])) {
        this.heights[i] = oldHeights[j];
        if (oldStates[j] === known) this.setKnown(i, oldHeights[j]);
        else this.states[i] = oldStates[j];
      }
    }
    return shift;
  }

  /** Starts again at another width or gap: every row is to be measured anew, and keeps its height until then. */
  setLayout(width: number, gap: number) {
    this.width = width;
    this.gap = gap;
    for (let i = 0; i < this.count; i++) if (this.states[i] === known) this.states[i] = stale;
    this.knownSum = 0;
    this.knownCount = 0;
    this.cursor = 0;
  }

  private setKnown(index: number, height: number) {
    this.heights[index] = height;
    this.states[index] = known;
    this.knownSum += height;
    this.knownCount++;
  }

  /** Records the laid-out height of the row at `index`. */
  record(index: number, height: number) {
    if (this.states[index] !== known) this.setKnown(index, height);
  }

  /** How many rows have no height at the present width yet. */
  get unknownCount(): number {
    return this.count - this.knownCount;
  }

  /**
   * Up to `limit` rows to lay out, from the newest; empty when every row is
   * known. With `from` and `to`, only the rows between them.
   */
  unknown(limit: number, from = -1, to = -1): number[] {
    const rows: number[] = [];
    if (from >= 0) {
      for (let i = from; i <= Math.min(to, this.count - 1) && rows.length < limit; i++) {
        if (this.states[i] !== known) rows.push(i);
      }
      return rows;
    }
    while (this.cursor < this.count && this.states[this.cursor] === known) this.cursor++;
    for (let i = this.cursor; i < this.count && rows.length < limit; i++) {
      if (this.states[i] !== known) rows.push(i);
    }
    return rows;
  }

  /** Sums the heights into the row tops; rows not yet known take the mean of those that are. */
  sum() {
    const guess = this.knownCount ? this.knownSum / this.knownCount : firstGuess;
    const starts = this.starts.length === this.count + 1 ? this.starts : new Float64Array(this.count + 1);
    let top = 0;
    for (let i = 0; i < this.count; i++) {
      if (this.states[i] === guessed) this.heights[i] = guess;
      starts[i] = top;
      top += this.heights[i] + this.gap;
    }
    starts[this.count] = top;
    this.starts = starts;
  }
}
