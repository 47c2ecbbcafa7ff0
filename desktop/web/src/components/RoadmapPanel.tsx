import { memo } from 'react';
import { PanelHeader } from './PanelHeader';

export const RoadmapPanel = memo(function RoadmapPanel() {
  return (
    <article className="panel roadmap-panel">
      <PanelHeader eyebrow="Build direction" title="Next implementation slices" />
      <ul className="roadmap-list">
        <li>Add silence-based auto-stop for live toggle recording.</li>
        <li>Add a simulated typing fallback for paste-hostile apps.</li>
        <li>Move from a visible dev shell toward tray-first behavior.</li>
      </ul>
    </article>
  );
});
