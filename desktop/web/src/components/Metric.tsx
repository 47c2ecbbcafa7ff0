import { Fragment } from 'react';

/**
 * A key chord such as "Ctrl+Alt+Backspace" may break only after a "+": the
 * figures break anywhere as a last resort, and would otherwise cut a key's
 * name in two when the card is narrow.
 */
function chordBreaks(value: string | number) {
  if (typeof value !== 'string' || !value.includes('+')) return value;
  const parts = value.split('+');
  return parts.map((part, i) => (
    <Fragment key={i}>
      {part}
      {i < parts.length - 1 && (
        <>
          +<wbr />
        </>
      )}
    </Fragment>
  ));
}

export function Metric({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="metric">
      <span className="metric-label">{label}</span>
      <strong>{chordBreaks(value)}</strong>
    </div>
  );
}
