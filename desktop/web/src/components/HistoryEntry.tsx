import { memo } from 'react';
import { formatDuration } from '../lib/format';
import { sameEntry } from '../lib/sameContent';
import type { TranscriptEntry } from '../types';

// Drawn again only when the entry's content changes: an event that adds one
// transcript leaves every other row alone.
export const HistoryEntry = memo(
  function HistoryEntry({ entry }: { entry: TranscriptEntry }) {
    return (
      <div className="history-entry">
        <div className="history-meta">
          <span>{entry.mode === 'hold_to_talk' ? 'Hold mode' : 'Toggle mode'}</span>
          <span>{formatDuration(entry.duration_ms)}</span>
          <span>{entry.inserted ? 'Inserted' : 'Saved only'}</span>
        </div>
        <p>{entry.transcript || 'No usable speech detected.'}</p>
        <time>{entry.created_at}</time>
      </div>
    );
  },
  (prev, next) => sameEntry(prev.entry, next.entry),
);
