// What the tests of the whole page share: a fresh fake shell in the window
// before each test (a live binding: importers always see the current one), the
// page removed after it, and the page mounted past its start.
import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import App from '../src/App';
import type { AppSnapshot, AudioInputDevice } from '../src/types';
import { FakeShell, makeSnapshot } from './fakeShell';

export let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  window.__shell_internals__ = shell;
});

afterEach(() => {
  cleanup();
  delete window.__shell_internals__;
});

/** The main screen: the first snapshot and the device listing answered. */
export async function mountMain(snapshot: AppSnapshot = makeSnapshot(), devices: AudioInputDevice[] = []) {
  const view = render(<App />);
  await shell.next('get_app_snapshot').resolve(snapshot);
  await shell.next('list_audio_input_devices').resolve(devices);
  return view;
}
