import { memo, useEffect, useLayoutEffect, useReducer, useRef } from 'react';
import { flushSync } from 'react-dom';
import { RowHeights } from '../historyHeights';
import type { CaptureMode, TranscriptEntry } from '../types';
import { buildRow, HistoryEntry } from './HistoryEntry';
import { PanelHeader } from './PanelHeader';

// The history is drawn as a window over its rows: the rows in view and about a
// screen's height on either side, with the space of the others held by two
// spacers at the sum of their heights. The document (not an inner box)
// scrolls, so the scroll bar, End, Home, the keys and the wheel all work on
// that true height. Rows measure themselves as they are drawn; the rest are
// measured off screen in small batches while the page is idle, so the total
// is exact within moments of the first load and stays exact as it grows.

/** A row held in its place on screen across a change of the rows above it. */
interface Anchor {
  index: number;
  /** Its top, from the top of the viewport. */
  screenTop: number;
  /** The view was at the page's end, and stays there. */
  atEnd: boolean;
}

interface View {
  heights: RowHeights;
  /** Document offset of the first row's top. */
  origin: number;
  /** Width the heights were measured at; -1 before the first layout. */
  width: number;
  first: number;
  last: number;
  anchor: Anchor | null;
  /** The unrounded offset last scrolled to, and the offset the document took for it. */
  wanted: number;
  took: number;
  /** When the person last scrolled; measuring and corrections wait for scrolling to stop. */
  scrolledAt: number;
  /** End was pressed and nothing has scrolled elsewhere since: the view belongs at the page's end. */
  toEnd: boolean;
}

/** Rows measured off screen in one go, and the time a task spends on them. */
const batchSize = 100;
const taskBudget = 10;
/**
 * Quiet time after a person's scroll before measuring and corrections go on:
 * a correction would stop a smooth scroll (of Home, End, Page Down) half way.
 */
const scrollQuiet = 250;

const scrolling = (view: View) => performance.now() - view.scrolledAt < scrollQuiet;

const viewHeight = () => window.innerHeight;

/** The document's offset, unrounded while it stays where the list last put it. */
function scrollOffset(view: View): number {
  return window.scrollY === view.took ? view.wanted : window.scrollY;
}

const pageEnd = () => document.documentElement.scrollHeight - viewHeight();

/** The row at the top of the view and where it stands; none while the list's top is in view. */
function captureAnchor(view: View): Anchor | null {
  const { heights } = view;
  const offset = scrollOffset(view);
  const viewTop = offset - view.origin;
  if (heights.count === 0 || viewTop <= 0) return null;
  const index = heights.rowAt(viewTop);
  return { index, screenTop: view.origin + heights.top(index) - offset, atEnd: view.toEnd || window.scrollY >= pageEnd() - 1 };
}

/** Where the document is to be scrolled to: as it is, or where it holds the anchor. */
function scrollTarget(view: View): number {
  const { anchor, heights } = view;
  return anchor ? view.origin + heights.top(anchor.index) - anchor.screenTop : scrollOffset(view);
}

function scrollTo(view: View, target: number) {
  window.scrollTo(window.scrollX, target);
  view.wanted = target;
  view.took = window.scrollY;
}

/** Whether the drawn rows reach at least half a screen beyond the view on either side. */
function covers(view: View): boolean {
  const { heights, first, last } = view;
  if (heights.count === 0) return true;
  if (last < first) return false;
  const viewTop = window.scrollY - view.origin;
  const margin = viewHeight() / 2;
  const above = first === 0 || heights.top(first) <= viewTop - margin;
  const below = last === heights.count - 1 || heights.top(last + 1) >= viewTop + viewHeight() + margin;
  return above && below;
}

function later(run: () => void, delay = 0): () => void {
  const id = window.setTimeout(run, delay);
  return () => window.clearTimeout(id);
}

interface HistoryPanelProps {
  history: readonly TranscriptEntry[];
  onAddSample: (mode: CaptureMode) => void;
}

export const HistoryPanel = memo(function HistoryPanel({ history, onAddSample }: HistoryPanelProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const actionsRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<View | null>(null);
  const cancelMeasure = useRef<(() => void) | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  viewRef.current ??= { heights: new RowHeights(), origin: 0, width: -1, first: 0, last: -1, anchor: null, wanted: 0, took: -1, scrolledAt: 0, toEnd: false };
  const view = viewRef.current;
  const { heights } = view;

  if (heights.history !== history) {
    // New rows at the top move the ones below: the row being read keeps its place.
    const anchor = view.anchor ?? captureAnchor(view);
    const shift = heights.setHistory(history);
    view.anchor = anchor && { ...anchor, index: Math.max(0, Math.min(anchor.index + shift, heights.count - 1)) };
  }

  const count = heights.count;
  const viewTop = scrollTarget(view) - view.origin;
  view.first = count ? heights.rowAt(viewTop - viewHeight()) : 0;
  view.last = count ? heights.rowAt(viewTop + 2 * viewHeight()) : -1;

  const rows = [];
  for (let i = view.first; i <= view.last; i++) {
    // The count from the oldest end names a row; ids alone may repeat.
    rows.push(<HistoryEntry key={count - i} entry={history[i]} />);
  }

  /** Records the laid-out heights of `rowsOf`, the rows at `indexOf(0)`, `indexOf(1)`...; true when one changed. */
  function measure(rowsOf: Iterable<Element>, indexOf: (position: number) => number): boolean {
    let changed = false;
    let position = 0;
    for (const row of rowsOf) {
      if (!row.classList.contains('history-entry')) continue;
      changed = heights.setMeasured(indexOf(position), row.getBoundingClientRect().height) || changed;
      position++;
    }
    return changed;
  }

  /** Puts the rows above in place with their new heights, keeping `anchor` where it stands. */
  function reflow(anchor: Anchor | null) {
    heights.sum();
    view.anchor = anchor;
    redraw();
  }

  // After every drawing, before it is painted: hold the anchor, measure the
  // rows just drawn and draw again until the drawn rows are their true size.
  useLayoutEffect(() => {
    const list = listRef.current!;
    const width = list.clientWidth;
    if (width !== view.width) {
      heights.gap = parseFloat(getComputedStyle(list).rowGap) || 0;
    }
    view.origin = actionsRef.current!.getBoundingClientRect().bottom + window.scrollY + heights.gap;
    // While a person scrolls, rows drawn on the way are measured but not held
    // in place (End excepted), so that the scroll goes on to where it was bound.
    if (scrolling(view) && !view.toEnd) view.anchor = null;
    if (view.anchor) {
      const target = view.anchor.atEnd ? pageEnd() : scrollTarget(view);
      if (Math.abs(target - scrollOffset(view)) > 0.01) scrollTo(view, target);
    }
    const anchor = view.anchor ?? (scrolling(view) && !view.toEnd ? null : captureAnchor(view));
    let changed = false;
    if (width !== view.width) {
      // Rows wrap otherwise at another width: every height is measured anew.
      changed = true;
      view.width = width;
      heights.restale();
      heights.sum();
    }
    changed = measure(list.children, (position) => view.first + position) || changed;
    if (changed) {
      reflow(anchor);
      return;
    }
    view.anchor = null;
    if (!covers(view)) redraw();
  });

  // Rows not yet drawn are measured in short tasks between the frames, a few
  // batches at a time, in a box of the list's own width that is taken out
  // again at once.
  useEffect(() => {
    if (cancelMeasure.current || heights.unmeasured(1).length === 0) return;
    const run = () => {
      cancelMeasure.current = null;
      const list = listRef.current;
      if (!list || list.clientWidth !== view.width) return;
      const started = performance.now();
      if (scrolling(view)) {
        cancelMeasure.current = later(run, scrollQuiet);
        return;
      }
      if (view.toEnd && window.scrollY < pageEnd() - 1) scrollTo(view, pageEnd());
      const anchor = view.anchor ?? captureAnchor(view);
      let changed = false;
      let batch = heights.unmeasured(batchSize);
      while (batch.length) {
        const box = document.createElement('div');
        box.className = 'history-measure';
        for (const index of batch) box.append(buildRow(heights.history[index]));
        list.append(box);
        changed = measure(box.children, (position) => batch[position]) || changed;
        box.remove();
        batch = performance.now() - started < taskBudget ? heights.unmeasured(batchSize) : [];
      }
      if (changed) flushSync(() => reflow(anchor));
      if (heights.unmeasured(1).length) cancelMeasure.current = later(run);
    };
    cancelMeasure.current = later(run);
  });

  useEffect(() => {
    const follow = () => {
      const current = viewRef.current!;
      // Its own corrections aside, the list waits for a scroll to end before it measures.
      if (window.scrollY !== current.took) current.scrolledAt = performance.now();
      if (!covers(current)) flushSync(redraw);
    };
    // A new width or height of the window is checked for at the next drawing.
    const resize = () => flushSync(redraw);
    const key = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      const typing = target?.closest?.('input, textarea, select, [contenteditable]');
      viewRef.current!.toEnd = event.key === 'End' && !typing && !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey;
    };
    const elsewhere = () => {
      viewRef.current!.toEnd = false;
    };
    window.addEventListener('scroll', follow, { passive: true });
    window.addEventListener('resize', resize);
    window.addEventListener('keydown', key);
    window.addEventListener('wheel', elsewhere, { passive: true });
    window.addEventListener('pointerdown', elsewhere);
    return () => {
      window.removeEventListener('scroll', follow);
      window.removeEventListener('resize', resize);
      window.removeEventListener('keydown', key);
      window.removeEventListener('wheel', elsewhere);
      window.removeEventListener('pointerdown', elsewhere);
      cancelMeasure.current?.();
      cancelMeasure.current = null;
    };
  }, []);

  return (
    <article className="panel history-panel">
      <PanelHeader eyebrow="Recent transcripts" title="Local history preview" />
      <div className="history-list" ref={listRef}>
        <div className="history-actions" ref={actionsRef}>
          <button type="button" className="secondary" onClick={() => onAddSample('hold_to_talk')}>
            Add Hold Sample
          </button>
          <button type="button" className="secondary" onClick={() => onAddSample('toggle')}>
            Add Toggle Sample
          </button>
        </div>
        {view.first > 0 && <div key="before" className="history-spacer" aria-hidden="true" style={{ height: heights.top(view.first) - heights.gap }} />}
        {rows}
        {view.last < count - 1 && <div key="after" className="history-spacer" aria-hidden="true" style={{ height: heights.total - heights.top(view.last + 1) }} />}
      </div>
    </article>
  );
});
