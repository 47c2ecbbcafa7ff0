import { memo } from 'react';
import type { DebugClipResult } from '../types';
import { DiagnosticPanel } from './DiagnosticPanel';
import { Metric } from './Metric';

interface ClipPanelProps {
  clip: DebugClipResult | null;
  recording: boolean;
  onRecord: () => void;
}

export const ClipPanel = memo(function ClipPanel({ clip, recording, onRecord }: ClipPanelProps) {
  return (
    <DiagnosticPanel
      eyebrow="Debug capture"
      title="Record and transcribe a live clip"
      label={recording ? 'Recording 4 second clip...' : 'Record and transcribe debug clip'}
      onRun={onRecord}
      hint="This records a short microphone clip and transcribes it locally with the installed Whisper worker. Speak during the 4 second capture window."
    >
      {clip ? (
        <div className="engine-health">
          <Metric label="Model" value={clip.model} />
          <Metric label="Language" value={clip.language} />
          <p>{clip.transcript || 'No speech was detected in the captured clip.'}</p>
          <p className="storage-note">Audio: {clip.audio_path}</p>
        </div>
      ) : null}
    </DiagnosticPanel>
  );
});
