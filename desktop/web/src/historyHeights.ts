import { sameEntry } from './components/HistoryEntry';
import type { TranscriptEntry } from './types';

// The heights of all history rows, drawn or not, so that the list can draw the
// rows in view alone and hold the place of the others at their true size.
// A row's height is known once it has been laid out at the list's present
// width (drawn on screen or measured off screen); until then it counts as the
// mean of the known rows, or as what it measured at an earlier width.

const guessed = 0;
const measured = 1;
const stale = 2;

/** Height of a row before any row has been measured: two lines of transcript. */
const firstGuess = 130;

/** Rows at the oldest end measured before all others. */
const oldestFirst = 200;

export class RowHeights {
  private entries: readonly TranscriptEntry[] = [];
  private heights = new Float64Array(0);
  private states = new Uint8Array(0);
  /** starts[i]: the top of row i from the top of the first; starts[count]: the end of the last gap. */
  private starts = new Float64Array(1);
  private measuredSum = 0;
  private measuredCount = 0;
  /** Index below which every row is measured at the present width. */
  private cursor = 0;
  gap = 0;

  get count(): number {
    return this.entries.length;
  }

  get history(): readonly TranscriptEntry[] {
    return this.entries;
  }

  /** Top of row `index` (the end of the rows when `index` is the count). */
  top(index: number): number {
    return this.starts[Math.max(0, Math.min(index, this.count))];
  }

  /** Height of the rows and the gaps between them. */
  get total(): number {
    return this.count === 0 ? 0 : this.starts[this.count] - this.gap;
  }

  height(index: number): number {
    return this.heights[index];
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
    this.measuredSum = 0;
    this.measuredCount = 0;
    this.cursor = 0;
    for (let i = 0; i < history.length; i++) {
      const j = i - shift;
      if (j >= 0 && j < oldEntries.length && sameEntry(oldEntries[j], history[i])) {
        this.heights[i] = oldHeights[j];
        this.states[i] = oldStates[j];
        if (oldStates[j] === measured) {
          this.measuredSum += oldHeights[j];
          this.measuredCount++;
        }
      }
    }
    this.sum();
    return shift;
  }

  /** The width changed: every height is to be measured again. */
  restale() {
    for (let i = 0; i < this.count; i++) if (this.states[i] === measured) this.states[i] = stale;
    this.measuredSum = 0;
    this.measuredCount = 0;
    this.cursor = 0;
  }

  /** Records laid-out heights; returns whether any row changed. Call `sum` after. */
  setMeasured(index: number, height: number): boolean {
    const state = this.states[index];
    if (state === measured) {
      if (this.heights[index] === height) return false;
      this.measuredSum -= this.heights[index];
    } else {
      this.measuredCount++;
    }
    this.measuredSum += height;
    // A guessed row measured at the guess leaves the mean, and so every top, as it was.
    const changed = this.heights[index] !== height;
    this.heights[index] = height;
    this.states[index] = measured;
    return changed;
  }

  isMeasured(index: number): boolean {
    return this.states[index] === measured;
  }

  /**
   * Up to `limit` rows not yet measured at the present width: the oldest
   * screens first, so that End lands on true heights, then from the newest.
   */
  unmeasured(limit: number): number[] {
    const rows: number[] = [];
    for (let i = this.count - 1; i >= Math.max(0, this.count - oldestFirst) && rows.length < limit; i--) {
      if (this.states[i] !== measured) rows.push(i);
    }
    while (this.cursor < this.count && this.states[this.cursor] === measured) this.cursor++;
    for (let i = this.cursor; i < this.count - oldestFirst && rows.length < limit; i++) {
      if (this.states[i] !== measured) rows.push(i);
    }
    return rows;
  }

  /** Sums the heights into the row tops; rows not yet measured take the mean. */
  sum() {
    const guess = this.measuredCount ? this.measuredSum / this.measuredCount : firstGuess;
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
