import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  build: {
    // The backend embeds every file of this folder, so it must hold only this build.
    outDir: '../dist',
    emptyOutDir: true,
    // One module script and nothing it has to preload.
    modulePreload: { polyfill: false },
    // Keeps the style sheet in the classic media query form (max-width) rather than range syntax.
    cssTarget: ['chrome100', 'safari15'],
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    // The first test of a file also pays for the environment's start, which on a
    // machine busy with parallel builds can take several seconds.
    testTimeout: 30000,
  },
});
