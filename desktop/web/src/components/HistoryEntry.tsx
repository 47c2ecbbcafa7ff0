import { memo } from 'react';
import { formatDuration } from '../format';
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

/** What a row shows, in the order it shows it. */
function rowTexts(entry: TranscriptEntry) {
  return {
    mode: entry.mode === 'hold_to_talk' ? 'Hold mode' : 'Toggle mode',
    duration: formatDuration(entry.duration_ms),
    outcome: entry.inserted ? 'Inserted' : 'Saved only',
    transcript: entry.transcript || 'No usable speech detected.',
    time: entry.created_at,
  };
}

// Drawn again only when the entry's content changes: an event that adds one
// transcript leaves every other row alone.
export const HistoryEntry = memo(
  function HistoryEntry({ entry }: { entry: TranscriptEntry }) {
    const texts = rowTexts(entry);
    return (
      <div className="history-entry">
        <div className="history-meta">
          <span>{texts.mode}</span>
          <span>{texts.duration}</span>
          <span>{texts.outcome}</span>
        </div>
        <p>{texts.transcript}</p>
        <time>{texts.time}</time>
      </div>
    );
  },
  (prev, next) => sameEntry(prev.entry, next.entry),
);

/**
 * The same row as plain elements, for measuring rows off screen: cheaper to
 * make in their thousands than through the renderer, and never shown.
 */
export function buildRow(entry: TranscriptEntry): HTMLElement {
  const texts = rowTexts(entry);
  const element = (tag: string, text?: string) => {
    const node = document.createElement(tag);
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const row = element('div');
  row.className = 'history-entry';
  const meta = element('div');
  meta.className = 'history-meta';
  meta.append(element('span', texts.mode), element('span', texts.duration), element('span', texts.outcome));
  row.append(meta, element('p', texts.transcript), element('time', texts.time));
  return row;
}
