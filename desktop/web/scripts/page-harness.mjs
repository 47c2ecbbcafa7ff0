// What the page's checks and its benchmark share: the built page served the
// way the shell serves it, a fake window-shell bridge with a small in-memory
// backend behind it, and Debian's Chromium driven through playwright-core.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const distDir = resolve(here, '../../dist');
const chromiumPath = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

const contentTypes = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

// Serves dist/ the way the shell does: unknown paths get the shell document.
export function serve() {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const candidates = [normalize(join(distDir, path)), join(distDir, 'index.html')];
    for (const file of candidates) {
      if (!file.startsWith(distDir)) continue;
      try {
        const body = await readFile(file);
        res.writeHead(200, { 'content-type': contentTypes[extname(file)] ?? 'application/octet-stream' });
        res.end(body);
        return;
      } catch {
        // next candidate
      }
    }
    res.writeHead(404).end();
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

/** The settings the fake backend starts with, the unit tests' fake shell's too. */
export const defaultSettings = JSON.parse(await readFile(resolve(here, '../tests/settings.json'), 'utf8'));

// Runs inside the page before its script: what the window shell injects, with
// a small in-memory backend behind it. Serialised into the page, so it takes
// everything from `options` (`settings` among them) and nothing from this module.
export function fakeShell(options) {
  const settings = { ...options.settings };
  const messages = {
    idle: 'Idle and ready for local dictation.',
    recording: 'Recording locally. Release or toggle off to stop.',
    transcribing: 'Transcribing locally and preparing insertion.',
    error: 'An error blocked the capture pipeline.',
  };
  const state = {
    product_name: 'Vantelo',
    status: 'idle',
    status_message: messages.idle,
    storage_path: options.storagePath,
    settings,
    transcript_history: [
      { id: 'entry-2', created_at: '2024-05-01 09:12:44', mode: 'toggle', duration_ms: 1250, transcript: 'Keep the app free, local, and reliable before adding higher-level rewriting features.', inserted: true },
      { id: 'entry-1', created_at: '2024-05-01 09:10:03', mode: 'hold_to_talk', duration_ms: 0, transcript: '', inserted: false },
    ],
  };
  // With `variedRows` a row's height follows its number modulo 7 alone: the
  // transcripts wrap to 1 to 6 lines (one is empty), and the number stands in
  // the time, which never wraps.
  const sentence = 'Send the next build status update and keep the local dictation workflow focused. ';
  const shapes = ['', 'Short take.', sentence, sentence.repeat(2), sentence.repeat(3), sentence.repeat(4), sentence.repeat(6)];
  if (options.historySize !== undefined) {
    state.transcript_history = Array.from({ length: options.historySize }, (_, i) => {
      const n = options.historySize - i;
      if (options.variedRows) {
        return { id: `entry-${n}`, created_at: `2024-05-01 #${n}`, mode: n % 2 ? 'toggle' : 'hold_to_talk', duration_ms: 1000, transcript: shapes[n % 7], inserted: n % 3 !== 0 };
      }
      return { id: `entry-${n}`, created_at: '2024-05-01 09:10:03', mode: n % 2 ? 'toggle' : 'hold_to_talk', duration_ms: 1000 + n, transcript: `Dictated sentence number ${n}, about as long as a usual one.`, inserted: n % 3 !== 0 };
    });
  }
  const callbacks = new Map();
  const subscriptions = new Map();
  let nextId = 1;
  const copy = (value) => JSON.parse(JSON.stringify(value));
  // `failures` maps a command name to the error text it rejects with.
  const fake = { failSnapshot: options.failSnapshot, calls: [], inFlight: 0, state, failures: {}, refusedSaves: [] };
  // The backend's JSON reader on a value that the page's JSON carries for a
  // u32 field: its message, or null when the value is fine. A number written
  // without fraction or exponent reads as an integer while it fits 64 bits,
  // anything else as floating point, which is described the backend's way:
  // shortest digits, plain up to 16 integer digits, exponent form beyond.
  function u32Fault(value, nullable) {
    if (value === null && nullable) return null;
    const json = JSON.stringify(value);
    if (typeof value !== 'number' || json === 'null') {
      const found = json === 'null' ? 'null' : typeof value === 'string' ? `string ${json}` : typeof value === 'boolean' ? `boolean \`${value}\`` : Array.isArray(value) ? 'sequence' : 'map';
      return `invalid type: ${found}, expected u32`;
    }
    if (/^-?\d+$/.test(json)) {
      const n = BigInt(json);
      if (n >= 0n && n <= 4294967295n) return null;
      if (n >= -(2n ** 63n) && n < 2n ** 64n) return `invalid value: integer \`${n}\`, expected u32`;
    }
    return `invalid type: floating point \`${describeFloat(value)}\`, expected u32`;
  }
  function describeFloat(value) {
    const [mantissa, exponentText] = value.toExponential().split('e');
    const sign = mantissa.startsWith('-') ? '-' : '';
    const digits = mantissa.replace('-', '').replace('.', '');
    const point = Number(exponentText) + 1;
    if (point >= digits.length && point <= 16) return `${sign}${digits}${'0'.repeat(point - digits.length)}.0`;
    if (point > 0 && point <= 16) return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
    if (point > -5 && point <= 0) return `${sign}0.${'0'.repeat(-point)}${digits}`;
    return `${sign}${digits[0]}${digits.length > 1 ? `.${digits.slice(1)}` : ''}e${point - 1}`;
  }
  const commands = {
    get_app_snapshot() {
      if (fake.failSnapshot) throw 'poisoned lock: another task failed inside';
      return state;
    },
    set_recording_state({ status }) {
      state.status = status;
      state.status_message = messages[status];
      return state;
    },
    save_settings({ settings: incoming }) {
      // What the backend's reader refuses, in its words; nothing changes then.
      for (const key of ['silence_timeout_ms', 'beam_size', 'microphone_device_index']) {
        const fault = u32Fault(incoming[key], key === 'microphone_device_index');
        if (fault) {
          fake.refusedSaves.push(fault);
          throw `invalid args \`settings\` for command \`save_settings\`: ${fault}`;
        }
      }
      // As the backend stores them: blank numbers take their defaults, hints are trimmed.
      state.settings = {
        ...incoming,
        silence_timeout_ms: incoming.silence_timeout_ms || 1800,
        beam_size: incoming.beam_size || 5,
        phrase_hints: incoming.phrase_hints.trim(),
      };
      return state;
    },
    append_demo_transcript({ mode }) {
      state.transcript_history.unshift({ id: `entry-${nextId++}`, created_at: '2024-05-01 10:00:00', mode, duration_ms: 5300, transcript: 'Demo transcript.', inserted: true });
      return state;
    },
    run_engine_healthcheck: () => ({ status: 'ok', backend: 'faster-whisper', python: '/opt/vantelo/.venv/bin/python', worker: '/opt/vantelo/workers/faster_whisper_worker.py', version: '1.0.3', note: 'Engine ready on CPU.' }),
    list_audio_input_devices: () => [
      { name: 'Built-in Microphone', index: 0, max_input_channels: 2, default_samplerate: 48000.0 },
      { name: 'USB Headset', index: 3, max_input_channels: 1, default_samplerate: 16000.0 },
    ],
    record_and_transcribe_debug_clip: () => ({ audio_path: options.storagePath, transcript: 'Testing one two three.', model: 'small.en', language: 'en', duration: 4 }),
    'plugin:event|listen'({ event, handler }) {
      const id = nextId++;
      subscriptions.set(id, { event, handler });
      return id;
    },
    'plugin:event|unlisten'({ eventId }) {
      subscriptions.delete(eventId);
      return null;
    },
  };
  fake.emit = (event, changes) => {
    Object.assign(state, changes);
    fake.deliver(event, copy(state));
  };
  // Hands a ready payload to the page's listeners, as the shell's event does.
  fake.deliver = (event, payload) => {
    for (const [id, sub] of subscriptions) {
      if (sub.event === event) callbacks.get(sub.handler)?.({ event, id, payload });
    }
  };
  window.__fake = fake;
  window.__shell_internals__ = {
    invoke(cmd, args) {
      fake.calls.push(cmd);
      fake.inFlight++;
      return new Promise((resolve, reject) => {
        const answer = () => {
          fake.inFlight--;
          try {
            const command = commands[cmd];
            if (!command) throw `Command ${cmd} not found`;
            if (fake.failures[cmd]) throw fake.failures[cmd];
            resolve(copy(command(args) ?? null));
          } catch (e) {
            reject(e);
          }
        };
        // With `holdSnapshot` the first snapshot waits for `fake.release()`.
        if (cmd === 'get_app_snapshot' && options.holdSnapshot && !fake.release) fake.release = answer;
        else setTimeout(answer, 5);
      });
    },
    transformCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
}

/** A fresh headless Chromium with its own profile; `close` removes the profile. */
export async function launch(extraArgs = []) {
  const profile = await mkdtemp(join(tmpdir(), 'vantelo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
    viewport: { width: 1380, height: 940 },
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
