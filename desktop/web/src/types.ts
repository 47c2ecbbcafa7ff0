// Records as the backend writes them (snake_case keys, enumerations as strings).

export type RecordingState = 'idle' | 'recording' | 'transcribing' | 'error';
export type CaptureMode = 'hold_to_talk' | 'toggle';

export interface Settings {
  hold_to_talk_hotkey: string;
  toggle_hotkey: string;
  silence_timeout_ms: number;
  play_sounds: boolean;
  auto_paste: boolean;
  preserve_clipboard: boolean;
  engine_name: string;
  microphone_name: string;
  microphone_device_index: number | null;
  active_model: string;
  active_device_backend: string;
  compute_type: string;
  beam_size: number;
  language: string;
  cleanup_mode: string;
  phrase_hints: string;
}

export interface TranscriptEntry {
  id: string;
  created_at: string;
  mode: CaptureMode;
  duration_ms: number;
  transcript: string;
  inserted: boolean;
}

export interface AppSnapshot {
  product_name: string;
  status: RecordingState;
  status_message: string;
  storage_path: string;
  settings: Settings;
  transcript_history: TranscriptEntry[];
}

export interface EngineHealth {
  status: string;
  backend: string;
  python: string;
  worker: string;
  version: string;
  note: string;
}

export interface AudioInputDevice {
  name: string;
  index: number;
  max_input_channels: number;
  default_samplerate: number;
}

export interface DebugClipResult {
  audio_path: string;
  transcript: string;
  model: string;
  language: string;
  duration: number;
}
