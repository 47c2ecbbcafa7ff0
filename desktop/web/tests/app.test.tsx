import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import App from '../src/App';
import { formatDuration, formatSampleRate, formatSilence } from '../src/lib/format';
import type { AudioInputDevice, DebugClipResult, RecordingState, Settings } from '../src/types';
import { makeSettings, makeSnapshot } from './fakeShell';
import { mountMain, shell } from './pageSetup';

const usbMic: AudioInputDevice = { name: 'USB Mic', index: 1, max_input_channels: 2, default_samplerate: 16000.0 };
const deskMic: AudioInputDevice = { name: 'Desk Mic', index: 2, max_input_channels: 1, default_samplerate: 22.5 };

const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
const banner = () => document.querySelector('.error-banner')?.textContent ?? null;
const saveHint = () => document.querySelector('.settings-panel .save-hint')?.textContent;

/** The control inside the settings label with this caption. */
function field<T extends HTMLElement = HTMLInputElement>(caption: string): T {
  const span = screen.getByText(caption, { selector: 'label > span' });
  return span.parentElement!.querySelector('input, select, textarea') as unknown as T;
}

function button(name: string) {
  return screen.getByRole('button', { name });
}

function savedSettings(): Settings[] {
  return shell.argsOf('save_settings').map((args) => args.settings as Settings);
}

describe('start-up and screen choice', () => {
  it('sends its three requests at once and stays on the loading screen until the snapshot settles', async () => {
    render(<App />);
    expect(shell.names()).toEqual(['get_app_snapshot', 'list_audio_input_devices', 'plugin:event|listen']);
    expect(shell.argsOf('plugin:event|listen')[0]).toMatchObject({ event: 'app-snapshot', target: { kind: 'Any' } });

    await shell.next('list_audio_input_devices').resolve([usbMic]);
    expect(heading()).toBe('Booting the local dictation shell.');

    await shell.next('get_app_snapshot').resolve(makeSnapshot({ product_name: 'Vantelo Dev' }));
    expect(heading()).toBe('Vantelo Dev');
  });

  it('a device listing that succeeds after a failed snapshot leaves the fallback text', async () => {
    render(<App />);
    await shell.next('get_app_snapshot').reject('poisoned lock: another task failed inside');
    expect(heading()).toBe('The product shell could not load.');
    expect(screen.getByText('poisoned lock: another task failed inside')).toBeTruthy();

    await shell.next('list_audio_input_devices').resolve([]);
    expect(screen.getByText('The initial snapshot request failed.')).toBeTruthy();
  });

  it.each([
    { order: 'snapshot then failed listing', listingFirst: false, shown: 'worker exited with status 1' },
    { order: 'failed listing then snapshot', listingFirst: true, shown: null },
  ])('the banner follows the last call to settle: $order', async ({ listingFirst, shown }) => {
    render(<App />);
    const snapshot = shell.next('get_app_snapshot');
    const listing = shell.next('list_audio_input_devices');
    if (listingFirst) await listing.reject('worker exited with status 1');
    await snapshot.resolve(makeSnapshot());
    if (!listingFirst) await listing.reject('worker exited with status 1');
    expect(heading()).toBe('Vantelo');
    expect(banner()).toBe(shown);
  });

  it('Retry keeps the failure screen while the backend still fails, without the loading screen', async () => {
    render(<App />);
    await shell.next('get_app_snapshot').reject('first failure');
    await shell.next('list_audio_input_devices').resolve([]);

    fireEvent.click(button('Retry'));
    expect(heading()).toBe('The product shell could not load.');
    await shell.next('get_app_snapshot').reject('second failure');
    expect(heading()).toBe('The product shell could not load.');
    expect(screen.getByText('second failure')).toBeTruthy();

    fireEvent.click(button('Retry'));
    await shell.next('get_app_snapshot').resolve(makeSnapshot());
    expect(heading()).toBe('Vantelo');
    expect(banner()).toBeNull();
  });

  it('an event on the failure screen shows the main screen with the last error', async () => {
    render(<App />);
    await shell.next('get_app_snapshot').reject('state file unreadable');
    await shell.emit('app-snapshot', makeSnapshot({ status: 'recording', status_message: 'Recording locally.' }));
    expect(heading()).toBe('Vantelo');
    expect(document.querySelector('.status-card')!.className).toBe('status-card status-recording');
    expect(banner()).toBe('state file unreadable');
  });

  it('an event during loading is kept, and shown even when the first snapshot then fails', async () => {
    render(<App />);
    await shell.emit('app-snapshot', makeSnapshot({ product_name: 'From Event' }));
    expect(heading()).toBe('Booting the local dictation shell.');
    await shell.next('get_app_snapshot').reject('late failure');
    expect(heading()).toBe('From Event');
    expect(banner()).toBe('late failure');
  });

  it('ends a subscription that the shell confirms only after the page was removed', async () => {
    shell.autoListen = false;
    const view = render(<App />);
    const listenCall = shell.next('plugin:event|listen');
    view.unmount();
    await listenCall.resolve(7);
    expect(shell.unlistened).toEqual([{ event: 'app-snapshot', eventId: 7 }]);
    expect(shell.callbacks.size).toBe(0);
  });

  it('a refused subscription shows its error in the banner', async () => {
    shell.autoListen = false;
    await mountMain();
    await shell.next('plugin:event|listen').reject('Command plugin:event|listen not allowed by ACL');
    expect(banner()).toBe('Command plugin:event|listen not allowed by ACL');
    expect(screen.getByRole('alert').textContent).toBe('Command plugin:event|listen not allowed by ACL');
  });

  it('the page removed after subscribing ends its subscription', async () => {
    const view = await mountMain();
    const [eventId] = [...shell.subscriptions.keys()];
    view.unmount();
    await act(async () => {});
    expect(shell.unlistened).toEqual([{ event: 'app-snapshot', eventId }]);
  });
});

describe('status card', () => {
  it.each<[RecordingState, string]>([
    ['idle', 'Ready to listen the moment you press a hotkey.'],
    ['recording', 'Capturing your voice now. Release or toggle off to transcribe.'],
    ['transcribing', 'Processing locally and preparing text for insertion.'],
    ['error', 'A local issue interrupted capture. Nothing will be pasted until fixed.'],
  ])('status %s', async (status, description) => {
    await mountMain(makeSnapshot({ status, status_message: `message for ${status}` }));
    const card = document.querySelector('.status-card')!;
    expect(card.className).toBe(`status-card status-${status}`);
    expect(card.querySelector('.status-label')!.textContent).toBe(status);
    expect(card.querySelector('h2')!.textContent).toBe(`message for ${status}`);
    expect(card.querySelector('h2 + p')!.textContent).toBe(description);
  });

  it('Mock Record only asks for the status and shows it after the refresh', async () => {
    await mountMain();
    fireEvent.click(button('Mock Record'));
    expect(shell.argsOf('set_recording_state')).toEqual([{ status: 'recording' }]);
    await shell.next('set_recording_state').resolve(makeSnapshot({ status: 'error' }));
    // The command's reply is not shown; the refreshed snapshot is.
    expect(document.querySelector('.status-card')!.className).toBe('status-card status-idle');
    await shell.next('get_app_snapshot').resolve(makeSnapshot({ status: 'recording' }));
    expect(document.querySelector('.status-card')!.className).toBe('status-card status-recording');
  });

  it('a failed status change shows only its error and reads nothing again', async () => {
    await mountMain();
    fireEvent.click(button('Reset'));
    await shell.next('set_recording_state').reject('disk full');
    expect(banner()).toBe('disk full');
    expect(shell.pending('get_app_snapshot')).toHaveLength(0);
    expect(shell.argsOf('get_app_snapshot')).toHaveLength(1);
  });

  it('shows the storage path and the runtime note as written', async () => {
    await mountMain(makeSnapshot({ storage_path: 'C:\\Users\\me\\state.json' }));
    expect(document.querySelector('.storage-note')!.textContent).toBe('Local state file: C:\\Users\\me\\state.json');
    expect(document.querySelector('.runtime-note')!.textContent).toBe(
      'This pass is tuned for accuracy-first local dictation: `Ctrl+Alt+Backspace` is hold-to-talk, ' +
        '`Ctrl+Alt+Space` is toggle, and the default engine profile is `small.en` on CPU with light cleanup.',
    );
  });
});

describe('number formats', () => {
  it.each([
    [1800, '1.8s'],
    [1000, '1s'],
    [1250, '1.25s'],
  ])('silence stop %i ms -> %s', (ms, text) => expect(formatSilence(ms)).toBe(text));

  it.each([
    [5300, '5.3s'],
    [0, '0.0s'],
    [1250, '1.3s'],
    [1150, '1.2s'],
    [12345, '12.3s'],
  ])('duration %i ms -> %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [16000.0, '16000 Hz'],
    [22.5, '23 Hz'],
    [44099.4, '44099 Hz'],
  ])('sample rate %d -> %s', (rate, text) => expect(formatSampleRate(rate)).toBe(text));
});

describe('history panel', () => {
  it('an empty history holds only the two sample buttons', async () => {
    await mountMain();
    const list = document.querySelector('.history-panel .history-list')!;
    expect([...list.children].map((child) => child.className)).toEqual(['history-actions']);
  });

  it('shows each entry newest first with its mode, duration, outcome and time', async () => {
    const history = [
      { id: 'entry-2', created_at: '2024-05-01 10:00:02', mode: 'toggle', duration_ms: 0, transcript: '', inserted: false },
      { id: 'entry-1', created_at: '2024-05-01 10:00:01', mode: 'hold_to_talk', duration_ms: 5300, transcript: 'Hello there', inserted: true },
    ] as const;
    await mountMain(makeSnapshot({ transcript_history: history.map((entry) => ({ ...entry })) }));
    const entries = [...document.querySelectorAll('.history-panel .history-entry')].map((entry) => [
      [...entry.querySelectorAll('.history-meta span')].map((span) => span.textContent),
      entry.querySelector('p')!.textContent,
      entry.querySelector('time')!.textContent,
    ]);
    expect(entries).toEqual([
      [['Toggle mode', '0.0s', 'Saved only'], 'No usable speech detected.', '2024-05-01 10:00:02'],
      [['Hold mode', '5.3s', 'Inserted'], 'Hello there', '2024-05-01 10:00:01'],
    ]);
  });

  it('the sample buttons add an entry of their mode and read the snapshot again', async () => {
    await mountMain();
    fireEvent.click(button('Add Toggle Sample'));
    fireEvent.click(button('Add Hold Sample'));
    expect(shell.argsOf('append_demo_transcript')).toEqual([{ mode: 'toggle' }, { mode: 'hold_to_talk' }]);
    await shell.next('append_demo_transcript').resolve(null);
    expect(shell.pending('get_app_snapshot')).toHaveLength(1);
  });
});

describe('settings form', () => {
  it('shows the silence stop and beam size of the settings in the first panel', async () => {
    await mountMain(makeSnapshot({}, { silence_timeout_ms: 1250, beam_size: 3 }));
    const figures = [...document.querySelectorAll('.signal-grid .metric')].map((metric) => [
      metric.querySelector('.metric-label')!.textContent,
      metric.querySelector('strong')!.textContent,
    ]);
    expect(figures).toEqual([
      ['Hold hotkey', 'Ctrl+Alt+Backspace'],
      ['Toggle hotkey', 'Ctrl+Alt+Space'],
      ['Silence stop', '1.25s'],
      ['Engine', 'faster-whisper'],
      ['Model', 'small.en'],
      ['Beam size', '3'],
    ]);
  });

  it('a failed save reads the stored settings again and keeps its error', async () => {
    await mountMain(makeSnapshot({}, { beam_size: 5 }));
    fireEvent.change(field('Beam size'), { target: { value: '7' } });

    expect(savedSettings()).toEqual([makeSettings({ beam_size: 7 })]);
    expect(field('Beam size').value).toBe('7');
    expect(saveHint()).toBe('Saving local settings...');

    await shell.next('save_settings').reject('Permission denied (os error 13)');
    expect(banner()).toBe('Permission denied (os error 13)');
    expect(saveHint()).toBe('Saving local settings...');
    await shell.next('get_app_snapshot').resolve(makeSnapshot({}, { beam_size: 5 }));
    expect(field('Beam size').value).toBe('5');
    expect(document.querySelector('.signal-grid .metric:last-child strong')!.textContent).toBe('5');
    expect(banner()).toBe('Permission denied (os error 13)');
    expect(saveHint()).toBe('Hotkeys are fixed in this pass; mic and dictation profile settings persist locally.');
  });

  it('a failed save whose reading fails too puts back the fields it changed', async () => {
    await mountMain();
    fireEvent.change(field<HTMLSelectElement>('Model'), { target: { value: 'base.en' } });
    fireEvent.change(field<HTMLSelectElement>('Cleanup mode'), { target: { value: 'raw' } });
    await shell.next('save_settings').reject('invalid args `settings` for command `save_settings`: boom');
    await shell.next('get_app_snapshot').reject('poisoned lock: another task failed inside');
    expect(field<HTMLSelectElement>('Model').value).toBe('small.en');
    // The later save's change is still in flight and stays.
    expect(field<HTMLSelectElement>('Cleanup mode').value).toBe('raw');
    expect(banner()).toBe('poisoned lock: another task failed inside');
  });

  it('an event during a save replaces the edit, and the refresh after the save shows the stored value', async () => {
    await mountMain();
    fireEvent.change(field('Silence timeout (ms)'), { target: { value: '2000' } });
    await shell.emit('app-snapshot', makeSnapshot({ status: 'transcribing' }, { silence_timeout_ms: 2500 }));
    expect(field('Silence timeout (ms)').value).toBe('2500');

    await shell.next('save_settings').resolve(makeSnapshot());
    expect(saveHint()).toBe('Saving local settings...');
    await shell.next('get_app_snapshot').resolve(makeSnapshot({}, { silence_timeout_ms: 2000 }));
    expect(field('Silence timeout (ms)').value).toBe('2000');
    expect(saveHint()).not.toBe('Saving local settings...');
  });

  it('a second edit during a save starts from the first edit', async () => {
    await mountMain();
    fireEvent.change(field('Silence timeout (ms)'), { target: { value: '2000' } });
    fireEvent.click(field('Auto paste after transcription'));
    expect(savedSettings()).toEqual([
      makeSettings({ silence_timeout_ms: 2000 }),
      makeSettings({ silence_timeout_ms: 2000, auto_paste: false }),
    ]);
  });

  it.each([
    ['Silence timeout (ms)', 'silence_timeout_ms', 1800],
    ['Beam size', 'beam_size', 5],
  ] as const)('%s 0 sends 0 and the refresh brings the stored default back', async (caption, key, stored) => {
    await mountMain(makeSnapshot({}, { [key]: 3000 }));
    fireEvent.change(field(caption), { target: { value: '0' } });
    expect(savedSettings()[0][key]).toBe(0);

    await shell.next('save_settings').resolve(null);
    await shell.next('get_app_snapshot').resolve(makeSnapshot({}, { [key]: stored }));
    expect(field(caption).value).toBe(String(stored));
  });

  describe.each([
    ['Silence timeout (ms)', 'silence_timeout_ms'],
    ['Beam size', 'beam_size'],
  ] as const)('%s', (caption, key) => {
    const hint = () => field(caption).closest('label')!.querySelector('.field-hint')?.textContent ?? null;

    it.each(['99999999999999999999', '4294967296', '1.5', '-5', '1e3', ''])(
      '"%s" saves nothing, is marked at the field, and is put back once left',
      async (text) => {
        await mountMain(makeSnapshot({}, { [key]: 3000 }));
        const control = field(caption);
        control.focus();
        fireEvent.change(control, { target: { value: text } });
        expect(savedSettings()).toEqual([]);
        expect(control.getAttribute('aria-invalid')).toBe('true');
        expect(hint()).toBe('Not saved: enter a whole number from 0 to 4294967295.');

        fireEvent.blur(control);
        expect(control.value).toBe('3000');
        expect(control.getAttribute('aria-invalid')).toBeNull();
        expect(hint()).toBeNull();
        expect(savedSettings()).toEqual([]);

        fireEvent.change(field<HTMLSelectElement>('Model'), { target: { value: 'base.en' } });
        expect(savedSettings()).toEqual([makeSettings({ [key]: 3000, active_model: 'base.en' })]);
      },
    );

    it('a prefix saved on the way is put back when the text ends not valid', async () => {
      await mountMain(makeSnapshot({}, { [key]: 3000 }));
      const control = field(caption);
      control.focus();
      for (const text of ['4', '42', '4294967295', '42949672950']) fireEvent.change(control, { target: { value: text } });
      expect(savedSettings().map((settings) => settings[key])).toEqual([4, 42, 4294967295]);
      expect(control.value).toBe('42949672950');

      fireEvent.blur(control);
      expect(savedSettings().at(-1)).toEqual(makeSettings({ [key]: 3000 }));
      expect(control.value).toBe('3000');
    });

    it('a whole number at the end of the edit stays', async () => {
      await mountMain(makeSnapshot({}, { [key]: 3000 }));
      const control = field(caption);
      control.focus();
      for (const text of ['', '7', '007']) fireEvent.change(control, { target: { value: text } });
      fireEvent.blur(control);
      expect(savedSettings().map((settings) => settings[key])).toEqual([7, 7]);
      expect(control.value).toBe('7');
    });
  });

  it.each([
    ['Phrase hints', 'phrase_hints', 'Zorvik, ', 'Zorvik, ', 'Zorvik,'],
    ['Silence timeout (ms)', 'silence_timeout_ms', '0', 0, 1800],
    ['Beam size', 'beam_size', '0', 0, 5],
  ] as const)('focused %s keeps the typed text over the refresh, and shows the stored value once left', async (caption, key, typed, sent, stored) => {
    await mountMain(makeSnapshot({}, { [key]: key === 'phrase_hints' ? 'Zorvik' : 3000 }));
    const control = field<HTMLInputElement | HTMLTextAreaElement>(caption);
    control.focus();
    fireEvent.change(control, { target: { value: typed } });
    expect(savedSettings()[0][key]).toBe(sent);

    await shell.next('save_settings').resolve(null);
    await shell.next('get_app_snapshot').resolve(makeSnapshot({}, { [key]: stored, play_sounds: false }));
    expect(control.value).toBe(typed);
    // The stored snapshot still reaches every other control.
    expect(field('Play start and stop sounds').checked).toBe(false);

    fireEvent.blur(control);
    expect(control.value).toBe(String(stored));
  });

  it('an event while a field is focused and typed into leaves that field alone', async () => {
    await mountMain();
    const hints = field<HTMLTextAreaElement>('Phrase hints');
    hints.focus();
    fireEvent.change(hints, { target: { value: 'Pim\n' } });
    await shell.emit('app-snapshot', makeSnapshot({}, { phrase_hints: 'Pim', beam_size: 9 }));
    expect(hints.value).toBe('Pim\n');
    expect(field('Beam size').value).toBe('9');
  });

  it('saves other controls with their own values', async () => {
    await mountMain();
    fireEvent.change(field<HTMLSelectElement>('Model'), { target: { value: 'base.en' } });
    fireEvent.change(field<HTMLSelectElement>('Cleanup mode'), { target: { value: 'raw' } });
    fireEvent.change(field<HTMLTextAreaElement>('Phrase hints'), { target: { value: 'Zorvik ' } });
    fireEvent.click(field('Play start and stop sounds'));
    expect(savedSettings().at(-1)).toEqual(
      makeSettings({ active_model: 'base.en', cleanup_mode: 'raw', phrase_hints: 'Zorvik ', play_sounds: false }),
    );
  });

  it('drop-downs show their first option for a value they do not hold, without saving', async () => {
    await mountMain(makeSnapshot({}, { active_model: 'medium.en', cleanup_mode: 'heavy' }));
    expect(field<HTMLSelectElement>('Model').value).toBe('small.en');
    expect(field<HTMLSelectElement>('Cleanup mode').value).toBe('light');
    expect(shell.argsOf('save_settings')).toEqual([]);
  });
});

describe('microphone choice', () => {
  const selected = () => {
    const select = field<HTMLSelectElement>('Microphone');
    return select.options[select.selectedIndex].textContent;
  };

  it('an index not yet listed shows the default and keeps the index until the device arrives', async () => {
    await mountMain(makeSnapshot({}, { microphone_device_index: 2, microphone_name: 'Desk Mic' }));
    expect(selected()).toBe('Default System Microphone');
    expect(shell.argsOf('save_settings')).toEqual([]);

    fireEvent.click(button('List input devices'));
    await shell.next('list_audio_input_devices').resolve([usbMic, deskMic]);
    expect(selected()).toBe('Desk Mic');
  });

  it.each([
    ['the default', '-1', { microphone_device_index: null, microphone_name: 'Default System Microphone' }],
    ['a listed device', '1', { microphone_device_index: 1, microphone_name: 'USB Mic' }],
  ])('choosing %s saves its index and name together', async (_, value, saved) => {
    await mountMain(makeSnapshot({}, { microphone_device_index: 2, microphone_name: 'Desk Mic' }), [usbMic, deskMic]);
    fireEvent.change(field<HTMLSelectElement>('Microphone'), { target: { value } });
    expect(savedSettings()).toEqual([makeSettings(saved)]);
  });
});

describe('diagnostics', () => {
  it('lists devices with their meta line, and falls back to the hint only on an empty list', async () => {
    await mountMain(makeSnapshot(), [usbMic, deskMic]);
    const rows = [...document.querySelectorAll('.engine-panel .history-entry')].map((entry) => [
      [...entry.querySelectorAll('.history-meta span')].map((span) => span.textContent),
      entry.querySelector('p')!.textContent,
    ]);
    expect(rows).toEqual([
      [['Index 1', '2 channels', '16000 Hz'], 'USB Mic'],
      [['Index 2', '1 channels', '23 Hz'], 'Desk Mic'],
    ]);

    fireEvent.click(button('List input devices'));
    expect(button('Loading devices...')).toBeTruthy();
    await shell.next('list_audio_input_devices').reject('no audio stack');
    expect(document.querySelectorAll('.engine-panel .history-entry')).toHaveLength(2);

    fireEvent.click(button('List input devices'));
    await shell.next('list_audio_input_devices').resolve([]);
    expect(document.querySelectorAll('.engine-panel .history-entry')).toHaveLength(0);
    expect(screen.getByText(/query real Windows input devices/)).toBeTruthy();
    expect(banner()).toBeNull();
  });

  it('keeps the last health result after a failed check', async () => {
    await mountMain();
    fireEvent.click(button('Run faster-whisper healthcheck'));
    expect(button('Checking backend...')).toBeTruthy();
    await shell.next('run_engine_healthcheck').resolve({
      status: 'ok', backend: 'faster-whisper', version: '1.0.3', note: 'Engine ready.', python: '/venv/bin/python', worker: '/w.py',
    });
    const health = () => document.querySelector('.engine-health')!.textContent;
    expect(health()).toBe('Backendfaster-whisperVersion1.0.3Engine ready.Python: /venv/bin/pythonWorker: /w.py');

    fireEvent.click(button('Run faster-whisper healthcheck'));
    await shell.next('run_engine_healthcheck').reject('worker exited with status 2');
    expect(health()).toContain('Engine ready.');
    expect(banner()).toBe('worker exited with status 2');
  });

  it.each([
    [null, null],
    [3, 3],
  ])('the debug clip asks for the settings device index %s', async (index, sent) => {
    await mountMain(makeSnapshot({}, { microphone_device_index: index }), [usbMic]);
    fireEvent.click(button('Record and transcribe debug clip'));
    expect(shell.argsOf('record_and_transcribe_debug_clip')).toStrictEqual([{ durationSeconds: 4, deviceIndex: sent }]);
  });

  it('two quick clicks run two clips; the label resets at the first reply and the last reply stays', async () => {
    await mountMain();
    const clip = (transcript: string): DebugClipResult => ({
      audio_path: '/samples/debug-live-capture.wav', transcript, model: 'small.en', language: 'en', duration: 4,
    });
    fireEvent.click(button('Record and transcribe debug clip'));
    fireEvent.click(button('Recording 4 second clip...'));
    const [first, second] = shell.pending('record_and_transcribe_debug_clip');
    expect(shell.pending('record_and_transcribe_debug_clip')).toHaveLength(2);

    await second.resolve(clip('second take'));
    expect(button('Record and transcribe debug clip')).toBeTruthy();
    expect(screen.getByText('second take')).toBeTruthy();

    await first.resolve(clip(''));
    expect(screen.getByText('No speech was detected in the captured clip.')).toBeTruthy();
    expect(screen.getByText('Audio: /samples/debug-live-capture.wav')).toBeTruthy();
  });
});
