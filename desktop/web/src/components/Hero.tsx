import { memo } from 'react';
import type { RecordingState } from '../types';
import { StatusCard } from './StatusCard';

interface HeroProps {
  productName: string;
  status: RecordingState;
  statusMessage: string;
  storagePath: string;
  onSetStatus: (status: RecordingState) => void;
}

export const Hero = memo(function Hero({ productName, ...status }: HeroProps) {
  return (
    <section className="hero">
      <div className="hero-copy">
        <p className="eyebrow">Windows-first local dictation</p>
        <h1>{productName}</h1>
        <p className="lede">
          A free, private dictation layer for your desktop: press a hotkey, speak, and the words land in whatever app
          has focus, pasted reliably every time. It is built to feel like a dedicated dictation app rather than a
          generic transcription tool.
        </p>
      </div>
      <StatusCard {...status} />
    </section>
  );
});
