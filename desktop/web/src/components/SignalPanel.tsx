import { memo } from 'react';
import { formatSilence } from '../lib/format';
import { sameProps } from '../lib/sameContent';
import type { Settings } from '../types';
import { Metric } from './Metric';
import { PanelHeader } from './PanelHeader';

export const SignalPanel = memo(function SignalPanel({ settings }: { settings: Settings }) {
  return (
    <article className="panel signal-panel">
      <PanelHeader eyebrow="Core flow" title="Dictation loop" />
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
  );
}, sameProps);
