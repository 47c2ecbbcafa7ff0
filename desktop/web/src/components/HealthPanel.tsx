import { memo } from 'react';
import type { EngineHealth } from '../types';
import { DiagnosticPanel } from './DiagnosticPanel';
import { Metric } from './Metric';

interface HealthPanelProps {
  health: EngineHealth | null;
  checking: boolean;
  onCheck: () => void;
}

export const HealthPanel = memo(function HealthPanel({ health, checking, onCheck }: HealthPanelProps) {
  return (
    <DiagnosticPanel
      eyebrow="Engine bridge"
      title="Local backend health"
      label={checking ? 'Checking backend...' : 'Run faster-whisper healthcheck'}
      onRun={onCheck}
      hint="The faster-whisper worker is installed locally with this app. Run the healthcheck to verify that the desktop shell can call into the Python transcription layer."
    >
      {health ? (
        <div className="engine-health">
          <Metric label="Backend" value={health.backend} />
          <Metric label="Version" value={health.version} />
          <p>{health.note}</p>
          <p className="storage-note">Python: {health.python}</p>
          <p className="storage-note">Worker: {health.worker}</p>
        </div>
      ) : null}
    </DiagnosticPanel>
  );
});
