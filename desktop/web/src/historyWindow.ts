import { buildRow } from './components/HistoryEntry';
import { RowHeights } from './historyHeights';
import { measureLayout, measureRows } from './lib/rowMeasurer';
import type { TranscriptEntry } from './types';

// The history is drawn as a window over its rows: the rows in view and a
// screen's height on either side, with the space of the others held by two
// spacers at the sum of their exact heights. The document (not an inner box)
// scrolls, so the scroll bar, End, Home, the keys and the wheel all work on
// that true height. Rows are measured before they are first painted; the
// others are measured off screen in short tasks after the first load, and
// whenever heights change, the row being read keeps its place on screen.

/** A row held at its place on screen across a change of the rows above it. */
interface Anchor {
  index: number;
  /** Its top, from the top of the viewport. */
  screenTop: number;
}

/** Rows measured at once, before painting, when no more than these are left (an event's new entries). */
const measureNowUpTo = 200;
/** Time for one task of measuring off screen, in ms. */
const taskBudget = 12;
/** How often heights measured off screen are put into the list while measuring goes on, in ms. */
const sumEvery = 250;

/** Keys with which the engine scrolls the document elsewhere than to an end. */
const scrollKeys = new Set(['PageUp', 'PageDown', 'ArrowUp', 'ArrowDown', ' ', 'Spacebar']);

/** Offset of `element`'s top from the document's, in whole pixels: the same wherever the document is scrolled. */
function documentTop(element: HTMLElement): number {
  let top = 0;
  for (let e: HTMLElement | null = element; e; e = e.offsetParent as HTMLElement | null) top += e.offsetTop;
  return top;
}

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

const pageEnd = () => document.documentElement.scrollHeight - window.innerHeight;

export class HistoryWindow {
  readonly heights = new RowHeights();
  /** The rows drawn, from `first` to `last`. */
  first = 0;
  last = -1;
  private anchor: Anchor | null = null;
  /** End or Home was pressed and nothing has scrolled the other way since: the view belongs at that end. */
  private bound: 'end' | 'top' | null = null;
  /** The unrounded offset last scrolled to, and the offset the document took for it. */
  private wanted = 0;
  private took = -1;
  private lastY = 0;
  /** Document offset of the first row's top. */
  private origin = 0;
  /** Heights measured off screen that are not yet in the rows' tops. */
  private pending = false;
  private summedAt = -Infinity;
  private batch = 200;

  /** The space above the first row drawn and below the last, each without its gap to them. */
  get spaceAbove(): number {
    return this.first > 0 ? this.heights.top(this.first) - this.heights.gap : 0;
  }

  get spaceBelow(): number {
    const { heights } = this;
    return this.last < heights.count - 1 ? heights.top(heights.count) - heights.top(this.last + 1) - heights.gap : 0;
  }

  /** During drawing: takes a snapshot's history and chooses the rows to draw. */
  take(history: readonly TranscriptEntry[]) {
    const { heights } = this;
    if (heights.history !== history) {
      // New rows at the top move the ones below: the row being read keeps its place.
      const anchor = this.anchor ?? this.captureAnchor();
      const shift = heights.setHistory(history);
      heights.sum();
      this.pending = false;
      this.anchor = anchor && { index: Math.max(0, Math.min(anchor.index + shift, heights.count - 1)), screenTop: anchor.screenTop };
    }
    this.place();
  }

  /**
   * After each drawing, before it is painted: measures what the drawn rows
   * need, holds the row being read in place and the view at an end it is
   * bound to. True when the list is to be drawn again.
   */
  afterDraw(list: HTMLElement, actions: HTMLElement): boolean {
    const { heights } = this;
    let changed = this.pending;
    const width = list.getBoundingClientRect().width;
    if (width !== heights.width) {
      // Rows wrap otherwise at another width: every height is measured anew.
      this.anchor ??= this.captureAnchor();
      heights.setLayout(width, measureLayout(list));
      changed = true;
    }
    this.origin = documentTop(list) + actions.offsetTop + actions.offsetHeight + heights.gap;
    const rows = heights.unknown(Infinity, this.first, this.last);
    if (heights.unknownCount - rows.length <= measureNowUpTo) rows.push(...heights.unknown(measureNowUpTo));
    if (rows.length) {
      this.measure(rows);
      changed = true;
    }
    if (changed) {
      if (this.bound !== 'top') this.anchor ??= this.captureAnchor();
      heights.sum();
      this.pending = false;
      this.summedAt = performance.now();
      this.place();
      return true;
    }
    if (this.bound === 'end') {
      if (Math.abs(pageEnd() - window.scrollY) >= 1) this.scrollTo(pageEnd());
    } else if (this.bound === 'top') {
      if (window.scrollY !== 0) this.scrollTo(0);
    } else if (this.anchor) {
      const target = this.target();
      if (Math.abs(target - this.offset()) > 0.01) this.scrollTo(target);
    }
    this.anchor = null;
    return this.place();
  }

  /** Whether rows are left to measure off screen. */
  get measuring(): boolean {
    return this.heights.unknownCount > 0;
  }

  /**
   * Measures rows off screen for about one task's time. True when the list
   * is to be drawn again with their heights.
   */
  measureSome(): boolean {
    const start = performance.now();
    while (performance.now() - start < taskBudget) {
      const rows = this.heights.unknown(this.batch);
      if (rows.length === 0) break;
      const began = performance.now();
      this.measure(rows);
      this.pending = true;
      // A batch about fills a task, on a quiet machine and on a busy one.
      const took = Math.max(performance.now() - began, 0.5);
      this.batch = Math.max(100, Math.min(4000, Math.round((rows.length * taskBudget) / took)));
    }
    return this.pending && (!this.measuring || performance.now() - this.summedAt >= sumEvery);
  }

  /** A scroll of the document; true when the rows drawn no longer cover the view. */
  onScroll(): boolean {
    const y = window.scrollY;
    if (y !== this.took) {
      if ((this.bound === 'end' && y < this.lastY) || (this.bound === 'top' && y > this.lastY)) this.bound = null;
    }
    this.lastY = y;
    return !this.covers();
  }

  /** A key or pointer that may scroll: End and Home bind the view to an end, others free it. */
  onInput(event: Event) {
    if (event instanceof KeyboardEvent) {
      if (editable(event.target) || event.altKey || event.metaKey) return;
      // The person moves the view: no row is held where it stood before.
      if (event.key === 'End' || event.key === 'Home' || scrollKeys.has(event.key)) this.anchor = null;
      if (event.key === 'End') this.bound = 'end';
      else if (event.key === 'Home') this.bound = 'top';
      else if (scrollKeys.has(event.key)) this.bound = null;
    } else {
      this.bound = null;
      this.anchor = null;
    }
  }

  private measure(rows: number[]) {
    const { heights } = this;
    const history = heights.history;
    const measured = measureRows(rows, (index, owner) => buildRow(history[index], owner), heights.width);
    rows.forEach((index, k) => heights.record(index, measured[k]));
  }

  /** The document's offset, unrounded while it stays where the list last put it. */
  private offset(): number {
    return window.scrollY === this.took ? this.wanted : window.scrollY;
  }

  /** Where the view's top is to be: as it is, or where it holds the anchor. */
  private target(): number {
    const { anchor, heights } = this;
    return anchor ? this.origin + heights.top(anchor.index) - anchor.screenTop : this.offset();
  }

  private scrollTo(target: number) {
    window.scrollTo(window.scrollX, target);
    this.wanted = target;
    this.took = window.scrollY;
    this.lastY = this.took;
  }

  /** The row at the top of the view and where it stands; none while the list's top is in view. */
  private captureAnchor(): Anchor | null {
    const { heights } = this;
    const offset = this.offset();
    const viewTop = offset - this.origin;
    if (heights.count === 0 || viewTop <= 0) return null;
    const index = heights.rowAt(viewTop);
    return { index, screenTop: this.origin + heights.top(index) - offset };
  }

  /** Chooses the rows to draw around the view; true when they changed. */
  private place(): boolean {
    const { heights } = this;
    const screen = window.innerHeight;
    const viewTop = (this.bound === 'end' ? heights.top(heights.count) - screen + this.origin : this.target()) - this.origin;
    const first = heights.count ? heights.rowAt(viewTop - screen) : 0;
    const last = heights.count ? heights.rowAt(viewTop + 2 * screen) : -1;
    const moved = first !== this.first || last !== this.last;
    this.first = first;
    this.last = last;
    return moved;
  }

  /** Whether the rows drawn reach at least half a screen beyond the view on either side. */
  private covers(): boolean {
    const { heights, first, last } = this;
    if (heights.count === 0) return true;
    const viewTop = window.scrollY - this.origin;
    const margin = window.innerHeight / 2;
    const above = first === 0 || heights.top(first) <= viewTop - margin;
    const below = last === heights.count - 1 || heights.top(last + 1) >= viewTop + window.innerHeight + margin;
    return above && below;
  }
}
