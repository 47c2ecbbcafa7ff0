import type { RecordingState } from '../types';

const statusDescriptions: Record<RecordingState, string> = {
  idle: 'Ready to listen the moment you press a hotkey.',
  recording: 'Capturing your voice now. Release or toggle off to transcribe.',
  transcribing: 'Processing locally and preparing text for insertion.',
  error: 'A local issue interrupted capture. Nothing will be pasted until fixed.',
};

interface StatusCardProps {
  status: RecordingState;
  statusMessage: string;
  storagePath: string;
  onSetStatus: (status: RecordingState) => void;
}

export function StatusCard({ status, statusMessage, storagePath, onSetStatus }: StatusCardProps) {
  return (
    <div className={`status-card status-${status}`}>
      <div className="status-topline">
        <span className="status-dot" />
        <span className="status-label">{status}</span>
      </div>
      <h2>{statusMessage}</h2>
      <p>{statusDescriptions[status]}</p>
      <div className="status-actions">
        <button type="button" onClick={() => onSetStatus('recording')}>
          Mock Record
        </button>
        <button type="button" className="secondary" onClick={() => onSetStatus('transcribing')}>
          Mock Transcribe
        </button>
        <button type="button" className="secondary" onClick={() => onSetStatus('idle')}>
          Reset
        </button>
      </div>
      <p className="storage-note">Local state file: {storagePath}</p>
      <p className="runtime-note">
        This pass is tuned for accuracy-first local dictation: `Ctrl+Alt+Backspace` is hold-to-talk, `Ctrl+Alt+Space`
        is toggle, and the default engine profile is `small.en` on CPU with light cleanup.
      </p>
    </div>
  );
}
