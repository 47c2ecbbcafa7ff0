import { memo } from 'react';
import type { DebugClipResult } from '../types';
import { Metric } from './Metric';
import { PanelHeader } from './PanelHeader';

interface ClipPanelProps {
  clip: DebugClipResult | null;
  recording: boolean;
  onRecord: () => void;
}

export const ClipPanel = memo(function ClipPanel({ clip, recording, onRecord }: ClipPanelProps) {
  return (
    <article className="panel engine-panel">
      <PanelHeader eyebrow="Debug capture" title="Record and transcribe a live clip" />
      <button type="button" onClick={onRecord}>
        {recording ? 'Recording 4 second clip...' : 'Record and transcribe debug clip'}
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
  );
});
