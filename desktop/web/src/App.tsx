import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { invoke, listen, type Unlisten } from './lib/bridge';
import { ClipPanel } from './components/ClipPanel';
import { DevicesPanel } from './components/DevicesPanel';
import { FailureScreen } from './components/FailureScreen';
import { HealthPanel } from './components/HealthPanel';
import { Hero } from './components/Hero';
import { HistoryPanel } from './components/HistoryPanel';
import { LoadingScreen } from './components/LoadingScreen';
import { RoadmapPanel } from './components/RoadmapPanel';
import { SettingsPanel } from './components/SettingsPanel';
import { SignalPanel } from './components/SignalPanel';
import { useStableCallback } from './hooks/useStableCallback';
import { useCommand } from './hooks/useCommand';
import type {
  AppSnapshot,
  AudioInputDevice,
  CaptureMode,
  DebugClipResult,
  EngineHealth,
  RecordingState,
  Settings,
} from './types';

export default function App() {
  const [snapshot, setSnapshot] = useState<AppSnapshot | null>(null);
  const [saving, setSaving] = useState(false);
  const [loading, setLoading] = useState(true);
  const [errorText, setErrorText] = useState('');
  const health = useCommand<EngineHealth | null>(
    null,
    () => invoke<EngineHealth>('run_engine_healthcheck'),
    setErrorText,
  );
  const devices = useCommand<AudioInputDevice[]>(
    [],
    () => invoke<AudioInputDevice[]>('list_audio_input_devices'),
    setErrorText,
  );
  const clip = useCommand<DebugClipResult | null>(
    null,
    () =>
      invoke<DebugClipResult>('record_and_transcribe_debug_clip', {
        durationSeconds: 4,
        deviceIndex: snapshot?.settings.microphone_device_index ?? null,
      }),
    setErrorText,
  );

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
    const before = snapshot.settings;
    const settings: Settings = { ...snapshot.settings, ...changes };
    // Shown at once; the stored snapshot replaces it after the save.
    setSnapshot({ ...snapshot, settings });
    setSaving(true);
    try {
      try {
        await invoke('save_settings', { settings });
      } catch (e) {
        setErrorText(String(e));
        await showStoredSettings(changes, before);
        return;
      }
      await refresh();
    } finally {
      setSaving(false);
    }
  }

  // After a refused save the form must not go on showing, and the next save
  // sending, settings that were never stored: the stored ones come back, the
  // save's error stays. Should they not come, the changed fields go back.
  async function showStoredSettings(changes: Partial<Settings>, before: Settings) {
    try {
      setSnapshot(await invoke<AppSnapshot>('get_app_snapshot'));
    } catch (e) {
      setErrorText(String(e));
      const keys = Object.keys(changes) as (keyof Settings)[];
      setSnapshot((shown) => {
        if (!shown) return shown;
        const settings: Record<string, unknown> = { ...shown.settings };
        for (const key of keys) {
          // Only where no later change has replaced this save's value.
          if (Object.is(shown.settings[key], changes[key])) settings[key] = before[key];
        }
        return { ...shown, settings: settings as unknown as Settings };
      });
    }
  }

  async function saveField<K extends keyof Settings>(key: K, value: Settings[K]) {
    await saveFields({ [key]: value } as Partial<Settings>);
  }

  // Fixed identities for the panels, so that a panel whose data did not change is not drawn again.
  const onSetStatus = useStableCallback((status: RecordingState) => void setStatus(status));
  const onAddSample = useStableCallback((mode: CaptureMode) => void addSample(mode));
  const onSaveField = useStableCallback(<K extends keyof Settings>(key: K, value: Settings[K]) => {
    void saveField(key, value);
  });
  const onSaveFields = useStableCallback((changes: Partial<Settings>) => void saveFields(changes));

  const onRefresh = useStableCallback(() => void refresh());
  useEffect(() => {
    onRefresh();
  }, [onRefresh]);

  const listDevices = devices.run;
  useEffect(() => {
    listDevices();
  }, [listDevices]);

  useEffect(() => {
    let active = true;
    let unlisten: Unlisten | undefined;
    const ignore = () => {};
    listen<AppSnapshot>('app-snapshot', (event) => {
      // Drawn in the task that brought it: scheduled, the render would wait
      // behind whatever else the engine has queued, with a whole history's
      // fresh objects held meanwhile.
      if (active) flushSync(() => setSnapshot(event.payload));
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

  if (loading) return <LoadingScreen />;
  if (!snapshot) return <FailureScreen errorText={errorText} onRetry={onRefresh} />;

  return (
    <main className="app-shell">
      <Hero
        productName={snapshot.product_name}
        status={snapshot.status}
        statusMessage={snapshot.status_message}
        storagePath={snapshot.storage_path}
        onSetStatus={onSetStatus}
      />

      <section className="dashboard-grid">
        <SignalPanel settings={snapshot.settings} />
        <SettingsPanel
          settings={snapshot.settings}
          devices={devices.data}
          saving={saving}
          onSaveField={onSaveField}
          onSaveFields={onSaveFields}
        />
        <HistoryPanel history={snapshot.transcript_history} onAddSample={onAddSample} />
        <RoadmapPanel />
        <HealthPanel health={health.data} checking={health.busy} onCheck={health.run} />
        <DevicesPanel devices={devices.data} loading={devices.busy} onList={devices.run} />
        <ClipPanel clip={clip.data} recording={clip.busy} onRecord={clip.run} />
      </section>

      {errorText && (
        <p className="error-banner" role="alert">
          {errorText}
        </p>
      )}
    </main>
  );
}
