import { memo } from 'react';
import { formatSampleRate } from '../lib/format';
import type { AudioInputDevice } from '../types';
import { DiagnosticPanel } from './DiagnosticPanel';

interface DevicesPanelProps {
  devices: AudioInputDevice[];
  loading: boolean;
  onList: () => void;
}

export const DevicesPanel = memo(function DevicesPanel({ devices, loading, onList }: DevicesPanelProps) {
  return (
    <DiagnosticPanel
      eyebrow="Audio devices"
      title="Detected microphone inputs"
      label={loading ? 'Loading devices...' : 'List input devices'}
      secondary
      onRun={onList}
      hint="This uses the local Python audio stack to query real Windows input devices. The selected device is passed into capture for both live hotkeys and debug clips."
    >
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
      ) : null}
    </DiagnosticPanel>
  );
});
