import { memo, useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { HistoryWindow } from '../historyWindow';
import type { CaptureMode, TranscriptEntry } from '../types';
import { HistoryEntry } from './HistoryEntry';
import { PanelHeader } from './PanelHeader';

interface HistoryPanelProps {
  history: readonly TranscriptEntry[];
  onAddSample: (mode: CaptureMode) => void;
}

// Only the rows in view and a margin are drawn (see HistoryWindow); spacers
// hold the others' space, so the page's cost follows the screen, not the
// history's length.
export const HistoryPanel = memo(function HistoryPanel({ history, onAddSample }: HistoryPanelProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const actionsRef = useRef<HTMLDivElement>(null);
  const [view] = useState(() => new HistoryWindow());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  view.take(history);
  const { first, last, heights } = view;
  const count = heights.count;

  const rows = [];
  for (let i = first; i <= last; i++) {
    // The count from the oldest end names a row; ids alone may repeat.
    rows.push(<HistoryEntry key={count - i} entry={history[i]} />);
  }

  useLayoutEffect(() => {
    if (view.afterDraw(listRef.current!, actionsRef.current!)) redraw();
  });

  // Rows not yet measured are measured in short tasks between the frames,
  // each posted as a message: timers would add their minimum delay to each.
  useEffect(() => {
    if (!view.measuring) return;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      if (view.measureSome()) redraw();
      else if (view.measuring) channel.port2.postMessage(null);
    };
    channel.port2.postMessage(null);
    return () => channel.port1.close();
  });

  useEffect(() => {
    const onScroll = () => {
      if (view.onScroll()) flushSync(redraw);
    };
    const onInput = (event: Event) => view.onInput(event);
    const onResize = () => redraw();
    const inputs = ['keydown', 'wheel', 'mousedown', 'touchstart'] as const;
    window.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('resize', onResize);
    for (const name of inputs) window.addEventListener(name, onInput, { capture: true, passive: true });
    return () => {
      window.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onResize);
      for (const name of inputs) window.removeEventListener(name, onInput, { capture: true });
    };
  }, [view]);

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
        {first > 0 && <div className="history-space" style={{ height: view.spaceAbove }} />}
        {rows}
        {last < count - 1 && <div className="history-space" style={{ height: view.spaceBelow }} />}
      </div>
    </article>
  );
});
