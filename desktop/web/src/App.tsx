import { useEffect, useState } from 'react';
import { invoke, listen, type Unlisten } from './bridge';
import { formatDuration, formatSampleRate, formatSilence } from './format';
import type {
  AppSnapshot,
  AudioInputDevice,
  CaptureMode,
  DebugClipResult,
  EngineHealth,
  RecordingState,
  Settings,
} from './types';

const defaultMicrophoneName = 'Default System Microphone';
const modelOptions = ['small.en', 'base.en'];
const cleanupOptions: [string, string][] = [
  ['light', 'Light cleanup'],
  ['raw', 'Raw dictation'],
];

const statusDescriptions: Record<RecordingState, string> = {
  idle: 'Ready to listen the moment you press a hotkey.',
  recording: 'Capturing your voice now. Release or toggle off to transcribe.',
  transcribing: 'Processing locally and preparing text for insertion.',
  error: 'A local issue interrupted capture. Nothing will be pasted until fixed.',
};

/** An empty or unreadable number field saves 0; the backend puts its default in. */
function fieldNumber(text: string): number {
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

/** A drop-down shows its first option when the field holds none of its values. */
function shownOption(value: string, options: string[]): string {
  return options.includes(value) ? value : options[0];
}

function Metric({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="metric">
      <span className="metric-label">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}


// The three checkboxes at the end of the settings form, in their order.
const toggleSettings: ReadonlyArray<readonly ['play_sounds' | 'auto_paste' | 'preserve_clipboard', string]> = [
  ['play_sounds', 'Play start and stop sounds'],
  ['auto_paste', 'Auto paste after transcription'],
  ['preserve_clipboard', 'Preserve clipboard before paste'],
];

export default function App() {
  const [snapshot, setSnapshot] = useState<AppSnapshot | null>(null);
  const [health, setHealth] = useState<EngineHealth | null>(null);
  const [devices, setDevices] = useState<AudioInputDevice[]>([]);
  const [clip, setClip] = useState<DebugClipResult | null>(null);
  const [saving, setSaving] = useState(false);
  const [checkingHealth, setCheckingHealth] = useState(false);
  const [loadingDevices, setLoadingDevices] = useState(false);
  const [recordingClip, setRecordingClip] = useState(false);
  const [loading, setLoading] = useState(true);
  const [errorText, setErrorText] = useState('');

  async function refresh() {
    try {
      setSnapshot(await invoke<AppSnapshot>('get_app_snapshot'));
      setErrorText('');
    } catch (e) {
      setErrorText(String(e));
    } finally {
      setLoading(false);
    }
  }

  // The replies of state-changing commands are not used: the snapshot is read again.
  async function runThenRefresh(cmd: string, args: Record<string, unknown>) {
    try {
      await invoke(cmd, args);
    } catch (e) {
      setErrorText(String(e));
      return;
    }
    await refresh();
  }

  async function setStatus(status: RecordingState) {
    await runThenRefresh('set_recording_state', { status });
  }

  async function addSample(mode: CaptureMode) {
    await runThenRefresh('append_demo_transcript', { mode });
  }

  async function saveFields(changes: Partial<Settings>) {
    if (!snapshot) return;
    const settings: Settings = { ...snapshot.settings, ...changes };
    // Shown at once; the stored snapshot replaces it after the save.
    setSnapshot({ ...snapshot, settings });
    setSaving(true);
    try {
      await runThenRefresh('save_settings', { settings });
    } finally {
      setSaving(false);
    }
  }

  async function saveField<K extends keyof Settings>(key: K, value: Settings[K]) {
    await saveFields({ [key]: value } as Partial<Settings>);
  }

  async function runHealthcheck() {
    setCheckingHealth(true);
    try {
      setHealth(await invoke<EngineHealth>('run_engine_healthcheck'));
      setErrorText('');
    } catch (e) {
      setErrorText(String(e));
    } finally {
      setCheckingHealth(false);
    }
  }

  async function listDevices() {
    setLoadingDevices(true);
    try {
      setDevices(await invoke<AudioInputDevice[]>('list_audio_input_devices'));
      setErrorText('');
    } catch (e) {
      setErrorText(String(e));
    } finally {
      setLoadingDevices(false);
    }
  }

  async function recordClip() {
    setRecordingClip(true);
    try {
      setClip(
        await invoke<DebugClipResult>('record_and_transcribe_debug_clip', {
          durationSeconds: 4,
          deviceIndex: snapshot?.settings.microphone_device_index ?? null,
        }),
      );
      setErrorText('');
    } catch (e) {
      setErrorText(String(e));
    } finally {
      setRecordingClip(false);
    }
  }

  useEffect(() => {
    void refresh();
  }, []);

  useEffect(() => {
    void listDevices();
  }, []);

  useEffect(() => {
    let active = true;
    let unlisten: Unlisten | undefined;
    const ignore = () => {};
    listen<AppSnapshot>('app-snapshot', (event) => {
      if (active) setSnapshot(event.payload);
    }).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop().catch(ignore); // removed before the shell confirmed
      },
      (e) => {
        if (active) setErrorText(String(e));
      },
    );
    return () => {
      active = false;
      unlisten?.().catch(ignore);
    };
  }, []);

  if (loading) {
    return (
      <main className="app-shell loading-shell">
        <div className="loading-panel">
          <p className="eyebrow">Vantelo</p>
          <h1>Booting the local dictation shell.</h1>
          <p>Loading product state, hotkeys, and the last known transcript history.</p>
        </div>
      </main>
    );
  }

  if (!snapshot) {
    return (
      <main className="app-shell loading-shell">
        <div className="loading-panel error-panel">
          <p className="eyebrow">Vantelo</p>
          <h1>The product shell could not load.</h1>
          <p>{errorText || 'The initial snapshot request failed.'}</p>
          <button type="button" onClick={() => void refresh()}>
            Retry
          </button>
        </div>
      </main>
    );
  }

  const settings = snapshot.settings;
  const microphoneIndex = settings.microphone_device_index;
  const microphoneShown =
    microphoneIndex !== null && devices.some((device) => device.index === microphoneIndex)
      ? String(microphoneIndex)
      : '-1';

  function chooseMicrophone(value: string) {
    const index = Number(value);
    if (index === -1) {
      void saveFields({ microphone_device_index: null, microphone_name: defaultMicrophoneName });
      return;
    }
    const device = devices.find((entry) => entry.index === index);
    void saveFields({
      microphone_device_index: index,
      microphone_name: device ? device.name : settings.microphone_name,
    });
  }

  return (
    <main className="app-shell">
      <section className="hero">
        <div className="hero-copy">
          <p className="eyebrow">Windows-first local dictation</p>
          <h1>{snapshot.product_name}</h1>
          <p className="lede">
            A free, private dictation layer for your desktop: press a hotkey, speak, and the words land in whatever
            app has focus, pasted reliably every time. It is built to feel like a dedicated dictation app rather than
            a generic transcription tool.
          </p>
        </div>
        <div className={`status-card status-${snapshot.status}`}>
          <div className="status-topline">
            <span className="status-dot" />
            <span className="status-label">{snapshot.status}</span>
          </div>
          <h2>{snapshot.status_message}</h2>
          <p>{statusDescriptions[snapshot.status]}</p>
          <div className="status-actions">
            <button type="button" onClick={() => void setStatus('recording')}>
              Mock Record
            </button>
            <button type="button" className="secondary" onClick={() => void setStatus('transcribing')}>
              Mock Transcribe
            </button>
            <button type="button" className="secondary" onClick={() => void setStatus('idle')}>
              Reset
            </button>
          </div>
          <p className="storage-note">Local state file: {snapshot.storage_path}</p>
          <p className="runtime-note">
            This pass is tuned for accuracy-first local dictation: `Ctrl+Alt+Backspace` is hold-to-talk,
            `Ctrl+Alt+Space` is toggle, and the default engine profile is `small.en` on CPU with light cleanup.
          </p>
        </div>
      </section>

      <section className="dashboard-grid">
        <article className="panel signal-panel">
          <div className="panel-header">
            <p className="eyebrow">Core flow</p>
            <h3>Dictation loop</h3>
          </div>
          <div className="signal-grid">
            <Metric label="Hold hotkey" value={settings.hold_to_talk_hotkey} />
            <Metric label="Toggle hotkey" value={settings.toggle_hotkey} />
            <Metric label="Silence stop" value={formatSilence(settings.silence_timeout_ms)} />
            <Metric label="Engine" value={settings.engine_name} />
            <Metric label="Model" value={settings.active_model} />
            <Metric label="Beam size" value={settings.beam_size} />
          </div>
          <ol className="flow-list">
            <li>Hold `Ctrl+Alt+Backspace` to capture speech while pressed.</li>
            <li>Use `Ctrl+Alt+Space` to toggle a longer dictation session.</li>
            <li>Process locally, log the transcript, then paste into the focused app.</li>
          </ol>
        </article>

        <article className="panel settings-panel">
          <div className="panel-header">
            <p className="eyebrow">Local preferences</p>
            <h3>V1 settings surface</h3>
          </div>
          <div className="settings-grid">
            <label>
              <span>Hold-to-talk hotkey</span>
              <input readOnly value={settings.hold_to_talk_hotkey} />
            </label>
            <label>
              <span>Toggle hotkey</span>
              <input readOnly value={settings.toggle_hotkey} />
            </label>
            <label>
              <span>Silence timeout (ms)</span>
              <input
                type="number"
                min={500}
                step={250}
                value={settings.silence_timeout_ms}
                onChange={(e) => void saveField('silence_timeout_ms', fieldNumber(e.target.value))}
              />
            </label>
            <label>
              <span>Microphone</span>
              <select value={microphoneShown} onChange={(e) => chooseMicrophone(e.target.value)}>
                <option value="-1">{defaultMicrophoneName}</option>
                {devices.map((device, position) => (
                  <option key={`${device.index}-${position}`} value={String(device.index)}>
                    {device.name}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>Model</span>
              <select
                value={shownOption(settings.active_model, modelOptions)}
                onChange={(e) => void saveField('active_model', e.target.value)}
              >
                {modelOptions.map((model) => (
                  <option key={model} value={model}>
                    {model}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>Device backend</span>
              <input readOnly value={settings.active_device_backend} />
            </label>
            <label>
              <span>Compute type</span>
              <input readOnly value={settings.compute_type} />
            </label>
            <label>
              <span>Beam size</span>
              <input
                type="number"
                min={1}
                max={10}
                value={settings.beam_size}
                onChange={(e) => void saveField('beam_size', fieldNumber(e.target.value))}
              />
            </label>
            <label>
              <span>Cleanup mode</span>
              <select
                value={shownOption(
                  settings.cleanup_mode,
                  cleanupOptions.map(([value]) => value),
                )}
                onChange={(e) => void saveField('cleanup_mode', e.target.value)}
              >
                {cleanupOptions.map(([value, text]) => (
                  <option key={value} value={value}>
                    {text}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>Language</span>
              <input readOnly value={settings.language} />
            </label>
            <label className="full-width">
              <span>Phrase hints</span>
              <textarea
                rows={3}
                placeholder="Example: Zorvik, Tamsel, Mr. Ollendry, Pim"
                value={settings.phrase_hints}
                onChange={(e) => void saveField('phrase_hints', e.target.value)}
              />
            </label>
            {toggleSettings.map(([key, caption]) => (
              <label className="toggle-row" key={key}>
                <span>{caption}</span>
                <input
                  type="checkbox"
                  checked={settings[key]}
                  onChange={(e) => void saveField(key, e.target.checked)}
                />
              </label>
            ))}
          </div>
          <p className="save-hint">
            {saving
              ? 'Saving local settings...'
              : 'Hotkeys are fixed in this pass; mic and dictation profile settings persist locally.'}
          </p>
        </article>

        <article className="panel history-panel">
          <div className="panel-header">
            <p className="eyebrow">Recent transcripts</p>
            <h3>Local history preview</h3>
          </div>
          <div className="history-list">
            <div className="history-actions">
              <button type="button" className="secondary" onClick={() => void addSample('hold_to_talk')}>
                Add Hold Sample
              </button>
              <button type="button" className="secondary" onClick={() => void addSample('toggle')}>
                Add Toggle Sample
              </button>
            </div>
            {snapshot.transcript_history.map((entry) => (
              <div className="history-entry" key={entry.id}>
                <div className="history-meta">
                  <span>{entry.mode === 'hold_to_talk' ? 'Hold mode' : 'Toggle mode'}</span>
                  <span>{formatDuration(entry.duration_ms)}</span>
                  <span>{entry.inserted ? 'Inserted' : 'Saved only'}</span>
                </div>
                <p>{entry.transcript || 'No usable speech detected.'}</p>
                <time>{entry.created_at}</time>
              </div>
            ))}
          </div>
        </article>

        <article className="panel roadmap-panel">
          <div className="panel-header">
            <p className="eyebrow">Build direction</p>
            <h3>Next implementation slices</h3>
          </div>
          <ul className="roadmap-list">
            <li>Add silence-based auto-stop for live toggle recording.</li>
            <li>Add a simulated typing fallback for paste-hostile apps.</li>
            <li>Move from a visible dev shell toward tray-first behavior.</li>
          </ul>
        </article>

        <article className="panel engine-panel">
          <div className="panel-header">
            <p className="eyebrow">Engine bridge</p>
            <h3>Local backend health</h3>
          </div>
          <button type="button" onClick={() => void runHealthcheck()}>
            {checkingHealth ? 'Checking backend...' : 'Run faster-whisper healthcheck'}
          </button>
          {health ? (
            <div className="engine-health">
              <Metric label="Backend" value={health.backend} />
              <Metric label="Version" value={health.version} />
              <p>{health.note}</p>
              <p className="storage-note">Python: {health.python}</p>
              <p className="storage-note">Worker: {health.worker}</p>
            </div>
          ) : (
            <p className="save-hint">
              The faster-whisper worker is installed locally with this app. Run the healthcheck to verify that the
              desktop shell can call into the Python transcription layer.
            </p>
          )}
        </article>

        <article className="panel engine-panel">
          <div className="panel-header">
            <p className="eyebrow">Audio devices</p>
            <h3>Detected microphone inputs</h3>
          </div>
          <button type="button" className="secondary" onClick={() => void listDevices()}>
            {loadingDevices ? 'Loading devices...' : 'List input devices'}
          </button>
          {devices.length > 0 ? (
            <div className="history-list">
              {devices.map((device, position) => (
                <div className="history-entry" key={`${device.index}-${position}`}>
                  <div className="history-meta">
                    <span>Index {device.index}</span>
                    <span>{device.max_input_channels} channels</span>
                    <span>{formatSampleRate(device.default_samplerate)}</span>
                  </div>
                  <p>{device.name}</p>
                </div>
              ))}
            </div>
          ) : (
            <p className="save-hint">
              This uses the local Python audio stack to query real Windows input devices. The selected device is passed
              into capture for both live hotkeys and debug clips.
            </p>
          )}
        </article>

        <article className="panel engine-panel">
          <div className="panel-header">
            <p className="eyebrow">Debug capture</p>
            <h3>Record and transcribe a live clip</h3>
          </div>
          <button type="button" onClick={() => void recordClip()}>
            {recordingClip ? 'Recording 4 second clip...' : 'Record and transcribe debug clip'}
          </button>
          {clip ? (
            <div className="engine-health">
              <Metric label="Model" value={clip.model} />
              <Metric label="Language" value={clip.language} />
              <p>{clip.transcript || 'No speech was detected in the captured clip.'}</p>
              <p className="storage-note">Audio: {clip.audio_path}</p>
            </div>
          ) : (
            <p className="save-hint">
              This records a short microphone clip and transcribes it locally with the installed Whisper worker. Speak
              during the 4 second capture window.
            </p>
          )}
        </article>
      </section>

      {errorText && <p className="error-banner">{errorText}</p>}
    </main>
  );
}
