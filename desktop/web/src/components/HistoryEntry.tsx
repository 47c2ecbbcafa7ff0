import { memo } from 'react';
import { formatDuration } from '../lib/format';
import type { TranscriptEntry } from '../types';

/** Entries compare by what they show; a fresh copy of the same entry is the same row. */
export function sameEntry(a: TranscriptEntry, b: TranscriptEntry): boolean {
  return (
    a === b ||
    (a.id === b.id &&
      a.transcript === b.transcript &&
      a.created_at === b.created_at &&
      a.duration_ms === b.duration_ms &&
      a.mode === b.mode &&
      a.inserted === b.inserted)
  );
}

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
