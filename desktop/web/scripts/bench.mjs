// Page benchmark: how long the built page takes from an "app-snapshot" payload
// to the updated, laid-out DOM in Debian's Chromium, at 0, 10,000 and 100,000
// history entries. Beside each figure, measured in the same run: the first
// full render of that history, an event that changes only the status, and the
// JSON parse of the payload (the bridge's share, not the page's). Also the DOM
// node count and the JavaScript heap after a collection. Medians of ROUNDS.
//   npm --prefix desktop/web run bench   (build the page first: npm run build)
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { defaultSettings, distDir, fakeShell, launch, serve } from './page-harness.mjs';

const sizes = (process.env.BENCH_SIZES ?? '0,10000,100000').split(',').map(Number);
const rounds = Number(process.env.BENCH_ROUNDS ?? 15);

// Runs inside the page: starts `action`, waits until `done()` holds after a DOM
// change, forces style and layout, then waits for the next frame. Returns the
// milliseconds to the laid-out DOM and to the frame.
function pageTimer() {
  window.__timed = (action, done) =>
    new Promise((finish) => {
      let laidOut = 0;
      let start = 0;
      const observer = new MutationObserver(() => {
        if (laidOut || !done()) return;
        observer.disconnect();
        const committed = performance.now() - start;
        document.body.getBoundingClientRect();
        laidOut = performance.now() - start;
        requestAnimationFrame(() => setTimeout(() => finish([laidOut, performance.now() - start, committed])));
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      start = performance.now();
      action();
    });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${value.toFixed(1).padStart(8)} ms`;

async function measureSize(context, origin, size) {
  const page = await context.newPage();
  await page.addInitScript(fakeShell, { settings: defaultSettings, storagePath: '/home/user/.local/share/app/quillet/state.json', historySize: size, holdSnapshot: true });
  await page.addInitScript(pageTimer);
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.__fake?.release);
  const cdp = await context.newCDPSession(page);

  const [firstDom, firstFrame] = await page.evaluate(() =>
    window.__timed(window.__fake.release, () => document.querySelector('.status-card')),
  );

  // Payloads are built before the clock starts: the page's part begins when the
  // shell hands the parsed snapshot to the listener.
  const oneEntry = [];
  const statusOnly = [];
  const parse = [];
  await cdp.send('Performance.enable');
  const engineTimes = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const value = (name) => (metrics.find((m) => m.name === name)?.value ?? 0) * 1000;
    return { script: value('ScriptDuration'), style: value('RecalcStyleDuration'), layout: value('LayoutDuration') };
  };
  const spent = { script: 0, style: 0, layout: 0 };
  for (let round = 0; round < rounds; round++) {
    const before = await engineTimes();
    oneEntry.push(
      await page.evaluate((round) => {
        const state = window.__fake.state;
        const text = `Bench entry ${round}`;
        state.transcript_history.unshift({ id: `entry-${state.transcript_history.length + 1}`, created_at: '2024-05-02 10:00:00', mode: 'toggle', duration_ms: 2100, transcript: text, inserted: true });
        const json = JSON.stringify(state);
        const t = performance.now();
        const payload = JSON.parse(json);
        const parsed = performance.now() - t;
        return window.__timed(
          () => window.__fake.deliver('app-snapshot', payload),
          () => document.querySelector('.history-panel .history-entry p')?.textContent === text,
        ).then(([dom, frame, committed]) => [dom, frame, parsed, committed]);
      }, round),
    );
    const after = await engineTimes();
    for (const key of Object.keys(spent)) spent[key] += (after[key] - before[key]) / rounds;
    statusOnly.push(
      await page.evaluate((round) => {
        const state = window.__fake.state;
        state.status = round % 2 ? 'idle' : 'transcribing';
        const payload = JSON.parse(JSON.stringify(state));
        return window.__timed(
          () => window.__fake.deliver('app-snapshot', payload),
          () => document.querySelector(`.status-card.status-${state.status}`),
        );
      }, round),
    );
  }
  for (const [, , parsed] of oneEntry) parse.push(parsed);

  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  const shown = await page.$$eval('.history-panel .history-entry', (els) => els.length);
  await page.close();
  return {
    size,
    shown,
    firstDom,
    firstFrame,
    entryDom: median(oneEntry.map(([dom]) => dom)),
    entryFrame: median(oneEntry.map(([, frame]) => frame)),
    entryCommit: median(oneEntry.map(([, , , committed]) => committed)),
    statusDom: median(statusOnly.map(([dom]) => dom)),
    statusFrame: median(statusOnly.map(([, frame]) => frame)),
    parse: median(parse),
    spent,
    nodes: metric('Nodes'),
    heapMb: metric('JSHeapUsedSize') / 2 ** 20,
  };
}

async function main() {
  try {
    await readFile(join(distDir, 'index.html'));
  } catch {
    console.error(`no build in ${distDir}; run npm run build first`);
    process.exit(1);
  }
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await launch();
  browser.context.setDefaultTimeout(600000);
  try {
    console.log(`page: snapshot event to laid-out DOM / to the next frame (medians of ${rounds}), Chromium headless`);
    for (const size of sizes) {
      const r = await measureSize(browser.context, origin, size);
      console.log(`\n${r.size} entries (${r.shown} shown after the run)`);
      console.log(`  event adding one entry    DOM ${ms(r.entryDom)}   frame ${ms(r.entryFrame)}`);
      console.log(`    to React's commit            ${ms(r.entryCommit)}`);
      console.log(`    engine time per event: script ${r.spent.script.toFixed(1)} ms, style ${r.spent.style.toFixed(1)} ms, layout ${r.spent.layout.toFixed(1)} ms`);
      console.log(`  event changing the status DOM ${ms(r.statusDom)}   frame ${ms(r.statusFrame)}   (reference)`);
      console.log(`  first full render         DOM ${ms(r.firstDom)}   frame ${ms(r.firstFrame)}   (reference)`);
      console.log(`  JSON.parse of the payload     ${ms(r.parse)}   (the bridge's share)`);
      console.log(`  DOM nodes ${Math.round(r.nodes)}, JS heap ${r.heapMb.toFixed(1)} MB after a collection`);
    }
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((error) => {
  console.error(error?.stack ?? error);
  process.exit(1);
});
