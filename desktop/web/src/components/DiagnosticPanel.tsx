import type { ReactNode } from 'react';
import { PanelHeader } from './PanelHeader';

interface DiagnosticPanelProps {
  eyebrow: string;
  title: string;
  /** The button's text, its busy text while the call runs. */
  label: string;
  secondary?: boolean;
  onRun: () => void;
  /** What the panel says before it has a result. */
  hint: string;
  /** The last result, or null while there is none. */
  children: ReactNode;
}

/** The frame of the three diagnostic panels: a button, then its last result or a hint. */
export function DiagnosticPanel({ eyebrow, title, label, secondary, onRun, hint, children }: DiagnosticPanelProps) {
  return (
    <article className="panel engine-panel">
      <PanelHeader eyebrow={eyebrow} title={title} />
      <button type="button" className={secondary ? 'secondary' : undefined} onClick={onRun}>
        {label}
      </button>
      {children ?? <p className="save-hint">{hint}</p>}
    </article>
  );
}
