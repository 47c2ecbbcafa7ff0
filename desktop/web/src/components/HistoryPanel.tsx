import { memo } from 'react';
import { sameProps } from '../sameContent';
import type { CaptureMode, TranscriptEntry } from '../types';
import { HistoryEntry } from './HistoryEntry';
import { PanelHeader } from './PanelHeader';

interface HistoryPanelProps {
  history: TranscriptEntry[];
  onAddSample: (mode: CaptureMode) => void;
}

export const HistoryPanel = memo(function HistoryPanel({ history, onAddSample }: HistoryPanelProps) {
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
        {history.map((entry, position) => (
          // Entries are only ever added at the front, so the count from the
          // oldest end names a row for good; ids alone may repeat.
          <HistoryEntry key={history.length - position} entry={entry} />
        ))}
      </div>
    </article>
  );
}, sameProps);
