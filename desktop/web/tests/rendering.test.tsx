// What an event redraws: the rows of the history are counted through the one
// formatter that only a history row calls.
import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../src/App';
import { formatDuration } from '../src/format';
import type { AppSnapshot, TranscriptEntry } from '../src/types';
import { FakeShell, makeSnapshot } from './fakeShell';

vi.mock('../src/format', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../src/format')>();
  return { ...actual, formatDuration: vi.fn(actual.formatDuration) };
});

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  window.__shell_internals__ = shell;
});

afterEach(() => {
  cleanup();
  delete window.__shell_internals__;
});

function entry(n: number, changes: Partial<TranscriptEntry> = {}): TranscriptEntry {
  return { id: `entry-${n}`, created_at: '2024-05-01 10:00:00', mode: 'toggle', duration_ms: n, transcript: `Take ${n}`, inserted: true, ...changes };
}

/** Newest first, as the backend keeps it. */
function history(count: number): TranscriptEntry[] {
  return Array.from({ length: count }, (_, i) => entry(count - i));
}

async function mount(snapshot: AppSnapshot) {
  render(<App />);
  await shell.next('get_app_snapshot').resolve(snapshot);
  await shell.next('list_audio_input_devices').resolve([]);
}

const shownTranscripts = () => [...document.querySelectorAll('.history-panel .history-entry p')].map((p) => p.textContent);
const rowsDrawn = () => vi.mocked(formatDuration).mock.calls.length;

describe('history rows drawn by an event', () => {
  it.each([0, 1, 63, 64, 150])('an entry added to %i draws that row alone, and the list stays in order', async (count) => {
    await mount(makeSnapshot({ transcript_history: history(count) }));
    vi.mocked(formatDuration).mockClear();

    await shell.emit('app-snapshot', makeSnapshot({ status: 'idle', transcript_history: history(count + 1) }));
    expect(rowsDrawn()).toBe(1);
    expect(shownTranscripts()).toEqual(history(count + 1).map((e) => e.transcript));
  });

  it('an event that changes only the status draws no row; a changed entry is drawn again', async () => {
    await mount(makeSnapshot({ transcript_history: history(150) }));
    vi.mocked(formatDuration).mockClear();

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
    await mount(makeSnapshot({ transcript_history: repeated }));
    await shell.emit('app-snapshot', makeSnapshot({ transcript_history: [entry(4, { id: 'entry-3' }), ...repeated] }));
    expect(shownTranscripts()).toEqual(['Take 4', 'Take 3', 'Same id', 'Take 1']);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});
