import { memo } from 'react';
import { formatDuration } from '../lib/format';
import { sameEntry } from '../lib/sameContent';
import type { TranscriptEntry } from '../types';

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
export function buildRow(entry: TranscriptEntry, owner: Document = document): HTMLElement {
  const texts = rowTexts(entry);
  const element = (tag: string, text?: string) => {
    const node = owner.createElement(tag);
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
