import { memo, useLayoutEffect, useMemo, useRef } from 'react';
import { regroup, type Block } from '../historyBlocks';
import type { CaptureMode, TranscriptEntry } from '../types';
import { HistoryEntry } from './HistoryEntry';
import { PanelHeader } from './PanelHeader';

// A block keeps its identity while its entries show the same (see regroup), so
// React passes an unchanged block by without visiting its rows, and the style
// lays out and paints only the blocks in view.
const HistoryBlock = memo(function HistoryBlock({ entries }: { entries: readonly TranscriptEntry[] }) {
  return (
    <div className="history-block">
      {entries.map((entry, position) => (
        // Within a block the count from its oldest end names a row; ids alone may repeat.
        <HistoryEntry key={entries.length - position} entry={entry} />
      ))}
    </div>
  );
});

/** The blocks of `history`, reusing those of the last committed render. */
function useBlocks(history: readonly TranscriptEntry[]): readonly Block[] {
  const committed = useRef<readonly Block[]>([]);
  // eslint-disable-next-line react-hooks/refs -- the blocks last drawn, read only to keep their grouping
  const blocks = useMemo(() => regroup(committed.current, history), [history]);
  useLayoutEffect(() => {
    committed.current = blocks;
  });
  return blocks;
}

interface HistoryPanelProps {
  history: readonly TranscriptEntry[];
  onAddSample: (mode: CaptureMode) => void;
}

export const HistoryPanel = memo(function HistoryPanel({ history, onAddSample }: HistoryPanelProps) {
  const blocks = useBlocks(history);
  // The same blocks give the same elements, which React passes by at once: an
  // event that leaves the history as it was does not walk the block list.
  const rows = useMemo(() => blocks.map((block) => <HistoryBlock key={block.number} entries={block.entries} />), [blocks]);
  return (
    <article className="panel history-panel">
      <PanelHeader eyebrow="Recent transcripts" title="Local history preview" />
      <div className="history-list">
        <div className="history-actions">
          <button type="button" className="secondary" onClick={() => onAddSample('hold_to_talk')}>
            Add Hold Sample
          </button>
          <button type="button" className="secondary" onClick={() => onAddSample('toggle')}>
            Add Toggle Sample
          </button>
        </div>
        {rows}
      </div>
    </article>
  );
});
