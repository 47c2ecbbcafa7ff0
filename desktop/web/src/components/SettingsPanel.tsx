import { memo } from 'react';
import { sameProps } from '../lib/sameContent';
import { notStorableHint, useTypedNumber, useTypedText } from '../hooks/useTypedText';
import type { AudioInputDevice, Settings } from '../types';
import { PanelHeader } from './PanelHeader';

const defaultMicrophoneName = 'Default System Microphone';
const modelOptions = ['small.en', 'base.en'];
const cleanupOptions: [string, string][] = [
  ['light', 'Light cleanup'],
  ['raw', 'Raw dictation'],
];

// The three checkboxes at the end of the settings form, in their order.
const toggleSettings: ReadonlyArray<readonly ['play_sounds' | 'auto_paste' | 'preserve_clipboard', string]> = [
  ['play_sounds', 'Play start and stop sounds'],
  ['auto_paste', 'Auto paste after transcription'],
  ['preserve_clipboard', 'Preserve clipboard before paste'],
];

/** A drop-down shows its first option when the field holds none of its values. */
function shownOption(value: string, options: string[]): string {
  return options.includes(value) ? value : options[0];
}

/** Under a number field whose text would not be saved, where the user is typing. */
function NotStorable() {
  return (
    <span className="field-hint" role="alert">
      {notStorableHint}
    </span>
  );
}

export type SaveField = <K extends keyof Settings>(key: K, value: Settings[K]) => void;

interface SettingsPanelProps {
  settings: Settings;
  devices: AudioInputDevice[];
  saving: boolean;
  onSaveField: SaveField;
  onSaveFields: (changes: Partial<Settings>) => void;
}

export const SettingsPanel = memo(function SettingsPanel({
  settings,
  devices,
  saving,
  onSaveField,
  onSaveFields,
}: SettingsPanelProps) {
  const silence = useTypedNumber(settings.silence_timeout_ms, (value) => onSaveField('silence_timeout_ms', value));
  const beam = useTypedNumber(settings.beam_size, (value) => onSaveField('beam_size', value));
  const hints = useTypedText(settings.phrase_hints, (text) => onSaveField('phrase_hints', text));

  const microphoneIndex = settings.microphone_device_index;
  const microphoneShown =
    microphoneIndex !== null && devices.some((device) => device.index === microphoneIndex)
      ? String(microphoneIndex)
      : '-1';

  function chooseMicrophone(value: string) {
    const index = Number(value);
    if (index === -1) {
      onSaveFields({ microphone_device_index: null, microphone_name: defaultMicrophoneName });
      return;
    }
    const device = devices.find((entry) => entry.index === index);
    onSaveFields({
      microphone_device_index: index,
      microphone_name: device ? device.name : settings.microphone_name,
    });
  }

  return (
    <article className="panel settings-panel">
      <PanelHeader eyebrow="Local preferences" title="V1 settings surface" />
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
          <input type="number" min={500} step={250} {...silence.field} />
          {silence.invalid && <NotStorable />}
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
            onChange={(e) => onSaveField('active_model', e.target.value)}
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
          <input type="number" min={1} max={10} {...beam.field} />
          {beam.invalid && <NotStorable />}
        </label>
        <label>
          <span>Cleanup mode</span>
          <select
            value={shownOption(
              settings.cleanup_mode,
              cleanupOptions.map(([value]) => value),
            )}
            onChange={(e) => onSaveField('cleanup_mode', e.target.value)}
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
          <textarea rows={3} placeholder="Example: Zorvik, Tamsel, Mr. Ollendry, Pim" {...hints} />
        </label>
        {toggleSettings.map(([key, caption]) => (
          <label className="toggle-row" key={key}>
            <span>{caption}</span>
            <input type="checkbox" checked={settings[key]} onChange={(e) => onSaveField(key, e.target.checked)} />
          </label>
        ))}
      </div>
      <p className="save-hint">
        {saving
          ? 'Saving local settings...'
          : 'Hotkeys are fixed in this pass; mic and dictation profile settings persist locally.'}
      </p>
    </article>
  );
}, sameProps);
