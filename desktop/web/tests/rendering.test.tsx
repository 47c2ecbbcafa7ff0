// What an event redraws: the rows of the history are counted as the row
// component draws them. This engine lays nothing out, so every row has no
// height and all of them are in the history's window here; the windowing
// itself is checked in a real engine (scripts/browser-test.mjs).
import { memo } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { TranscriptEntry } from '../src/types';
import { makeSnapshot } from './fakeShell';
import { mountMain, shell } from './pageSetup';

const drawRow = vi.hoisted(() => ({ count: 0 }));

vi.mock('../src/components/HistoryEntry', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../src/components/HistoryEntry')>();
  const inner = actual.HistoryEntry as unknown as { type: (props: object) => unknown; compare: (a: object, b: object) => boolean };
  const counted = (props: object) => {
    drawRow.count++;
    return inner.type(props);
  };
  return { ...actual, HistoryEntry: memo(counted as never, inner.compare) };
});

function entry(n: number, changes: Partial<TranscriptEntry> = {}): TranscriptEntry {
  return { id: `entry-${n}`, created_at: '2024-05-01 10:00:00', mode: 'toggle', duration_ms: n, transcript: `Take ${n}`, inserted: true, ...changes };
}

/** Newest first, as the backend keeps it. */
function history(count: number): TranscriptEntry[] {
  return Array.from({ length: count }, (_, i) => entry(count - i));
}

const shownTranscripts = () => [...document.querySelectorAll('.history-panel .history-entry p')].map((p) => p.textContent);
const rowsDrawn = () => drawRow.count;

describe('history rows drawn by an event', () => {
  it.each([0, 1, 63, 64, 150])('an entry added to %i draws that row alone, and the list stays in order', async (count) => {
    await mountMain(makeSnapshot({ transcript_history: history(count) }));
    drawRow.count = 0;

    await shell.emit('app-snapshot', makeSnapshot({ status: 'idle', transcript_history: history(count + 1) }));
    expect(rowsDrawn()).toBe(1);
    expect(shownTranscripts()).toEqual(history(count + 1).map((e) => e.transcript));
  });

  it('an event that changes only the status draws no row; a changed entry is drawn again', async () => {
    await mountMain(makeSnapshot({ transcript_history: history(150) }));
    drawRow.count = 0;

    await shell.emit('app-snapshot', makeSnapshot({ status: 'recording', transcript_history: history(150) }));
    expect(document.querySelector('.status-card')!.className).toBe('status-card status-recording');
    expect(rowsDrawn()).toBe(0);

    const changed = history(150);
    changed[120] = { ...changed[120], transcript: 'Corrected take' };
    await shell.emit('app-snapshot', makeSnapshot({ transcript_history: changed }));
    expect(rowsDrawn()).toBe(1);
    expect(shownTranscripts()).toEqual(changed.map((e) => e.transcript));
  });

  it('entries that share an id are all shown, before and after a new one', async () => {
    // Ids count the entries at the time of the insert, so a loaded history may repeat one.
    const repeated = [entry(3), entry(2, { id: 'entry-3', transcript: 'Same id' }), entry(1)];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountMain(makeSnapshot({ transcript_history: repeated }));
    await shell.emit('app-snapshot', makeSnapshot({ transcript_history: [entry(4, { id: 'entry-3' }), ...repeated] }));
    expect(shownTranscripts()).toEqual(['Take 4', 'Take 3', 'Same id', 'Take 1']);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});
