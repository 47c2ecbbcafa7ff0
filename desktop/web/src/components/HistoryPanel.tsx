import { memo } from 'react';
import type { CaptureMode, TranscriptEntry } from '../types';
import { HistoryEntry, sameEntry } from './HistoryEntry';
import { PanelHeader } from './PanelHeader';

// Rows are grouped in blocks counted from the oldest entry. Entries are only
// ever added at the front, so a new transcript changes the newest block alone:
// React walks one fiber per block for the rest, not one per row, and the style
// lays out and paints only the blocks in view.
const blockSize = 64;

interface Block {
  /** Number of the block, counted from the oldest end; names it for good. */
  number: number;
  entries: TranscriptEntry[];
}

function blocksOf(history: TranscriptEntry[]): Block[] {
  const blocks: Block[] = [];
  // The newest block holds what is left over, so that every older block keeps its entries.
  for (let number = Math.ceil(history.length / blockSize) - 1; number >= 0; number--) {
    const end = history.length - number * blockSize;
    blocks.push({ number, entries: history.slice(Math.max(0, end - blockSize), end) });
  }
  return blocks;
}

function sameEntries(a: TranscriptEntry[], b: TranscriptEntry[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (!sameEntry(a[i], b[i])) return false;
  }
  return true;
}

const HistoryBlock = memo(
  function HistoryBlock({ entries }: { entries: TranscriptEntry[] }) {
    return (
      <div className="history-block">
        {entries.map((entry, position) => (
          // Within a block the count from its oldest end names a row; ids alone may repeat.
          <HistoryEntry key={entries.length - position} entry={entry} />
        ))}
      </div>
    );
  },
  (prev, next) => sameEntries(prev.entries, next.entries),
);

interface HistoryPanelProps {
  history: TranscriptEntry[];
  onAddSample: (mode: CaptureMode) => void;
}

export const HistoryPanel = memo(
  function HistoryPanel({ history, onAddSample }: HistoryPanelProps) {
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
          {blocksOf(history).map((block) => (
            <HistoryBlock key={block.number} entries={block.entries} />
          ))}
        </div>
      </article>
    );
  },
  (prev, next) => prev.onAddSample === next.onAddSample && sameEntries(prev.history, next.history),
);
