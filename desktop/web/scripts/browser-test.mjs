// Loads the built page in Debian's Chromium with a fake window-shell bridge and
// checks what only a real engine shows: the layout at the 980px boundary, the
// status card per status, hover states, wrapping of long texts, the look of the
// drop-downs and typing at a person's pace and at full speed. Screenshots go to
// test-results/screens. Exits non-zero when any check fails.
import { readFile, readdir, mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defaultSettings, distDir, fakeShell, launch, serve } from './page-harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const shotDir = resolve(here, '../test-results/screens');

const results = [];
async function check(name, body) {
  const started = Date.now();
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok   - ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (e) {
    results.push({ name, ok: false });
    console.log(`FAIL - ${name}\n       ${String(e?.message ?? e).split('\n').join('\n       ')}`);
  }
}

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

function columns(page, selector) {
  return page.$eval(selector, (el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
}

const longPath = `/home/someone/.local/share/com.vantelo.desktop/quillet/${'very-long-folder-name-without-breaks'.repeat(4)}/state.json`;

// Retries `body` until it passes, for up to 60 s; fails with its last error.
async function eventually(body) {
  const until = Date.now() + 60000;
  for (;;) {
    try {
      return await body();
    } catch (error) {
      if (Date.now() > until) throw error;
      await new Promise((done) => setTimeout(done, 250));
    }
  }
}

// The page's scroll position and height no longer change from one frame to the next.
async function settled(page) {
  let last = '';
  for (let same = 0; same < 3; ) {
    const now = await page.evaluate(
      () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(`${window.scrollY}/${document.documentElement.scrollHeight}`)))),
    );
    same = now === last ? same + 1 : 0;
    last = now;
  }
}

/** Heights of the fixture's seven row shapes and the gap between rows, from seven or more rows drawn in a run. */
function shapesOf(rows) {
  const heights = [];
  for (const row of rows) heights[row.number % 7] = row.bottom - row.top;
  if (rows.length < 2 || heights.filter((h) => h !== undefined).length < 7) throw new Error(`too few rows drawn to learn their shapes: ${rows.length}`);
  return { heights, gap: rows[1].top - rows[0].bottom };
}

/** Top of the row at `index` from the first row's top, in the fixture of `size` entries. */
function fixtureTop(shape, size, index) {
  let top = 0;
  for (let i = 0; i < index; i++) top += shape.heights[(size - i) % 7] + shape.gap;
  return top;
}

// Every row is measured: with the view at the end, the oldest entry stands
// where the sum of the fixture's heights puts it. Measuring takes long on a
// busy machine, so this waits while the page's height still moves, and fails
// once it has held still for ten seconds with the entry elsewhere.
async function measuredAll(page, size) {
  let lastHeight = -1;
  for (let still = 0; ; ) {
    const rows = await drawnRows(page);
    const origin = await page.$eval('.history-panel .history-actions', (el) => el.getBoundingClientRect().bottom + window.scrollY);
    const shape = shapesOf(rows);
    const last = rows.at(-1);
    const off = last.top - (origin + shape.gap + fixtureTop(shape, size, size - 1));
    if (last.number === 1 && Math.abs(off) <= Math.max(1, offsetStep(last.top))) return;
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    still = height === lastHeight ? still + 1 : 0;
    lastHeight = height;
    if (still >= 20) throw new Error(`the oldest entry #${last.number} stands ${off}px from where the rows' heights put it`);
    await page.waitForTimeout(500);
  }
}

async function scrollAndSettle(page, fraction) {
  await page.evaluate((f) => window.scrollTo(0, f * (document.documentElement.scrollHeight - window.innerHeight)), fraction);
  await settled(page);
}

/** The history rows drawn, with their number (from the fixture's time) and document offsets. */
function drawnRows(page) {
  return page.$$eval('.history-panel .history-entry', (rows) =>
    rows.map((row) => {
      const box = row.getBoundingClientRect();
      return { number: Number(row.querySelector('time').textContent.split('#')[1]), top: box.top + window.scrollY, bottom: box.bottom + window.scrollY };
    }),
  );
}

// Engines keep scroll offsets as single-precision floats: an offset beyond
// 2^22 px moves in steps of 0.5 px, beyond 2^24 px (16.7 M, about 92,000 of
// the fixture's rows) in steps of 2 px.
const offsetStep = (y) => 2 ** (Math.floor(Math.log2(Math.max(1, Math.abs(y)))) - 23);

async function expectAtEnd(page, size, what) {
  const end = await page.evaluate(() => {
    // As offsetStep, in the page.
    const step = (y) => Math.max(1, 2 ** (Math.floor(Math.log2(Math.max(1, Math.abs(y)))) - 23));
    const rows = [...document.querySelectorAll('.history-panel .history-entry')];
    const last = rows.at(-1);
    const box = last.getBoundingClientRect();
    return {
      atEnd: Math.abs(window.scrollY + window.innerHeight - document.documentElement.scrollHeight) <= step(window.scrollY),
      last: last.querySelector('time').textContent,
      inView: box.top >= -step(window.scrollY) && box.bottom <= window.innerHeight + step(window.scrollY),
      spacerAfter: last.nextElementSibling !== null,
      offsets: `${window.scrollY} + ${window.innerHeight} of ${document.documentElement.scrollHeight}`,
    };
  });
  const { offsets, ...seen } = end;
  expectEqual(seen, { atEnd: true, last: '2024-05-01 #1', inView: true, spacerAfter: false }, `${size} entries, ${what} (${offsets})`);
}

/** Heights of the fixture's seven row shapes and the gap between rows, measured at the top. */
async function shapeHeights(page) {
  // With the list's top at the view's top, so that enough of its rows are drawn.
  await page.evaluate(() => window.scrollTo(0, document.querySelector('.history-panel .history-actions').getBoundingClientRect().bottom + window.scrollY));
  await settled(page);
  return shapesOf(await drawnRows(page));
}

async function main() {
  try {
    await readFile(join(distDir, 'index.html'));
  } catch {
    console.log(`FAIL - no build in ${distDir}; run npm run build first`);
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
  await mkdir(shotDir, { recursive: true });
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await launch();
  const { context } = browser;
  // Generous: screenshots wait for raster, which is slow on a busy machine.
  context.setDefaultTimeout(60000);

  const foreign = [];
  const pageErrors = [];
  context.on('request', (request) => {
    if (!request.url().startsWith(origin)) foreign.push(request.url());
  });

  async function openPage(options = {}) {
    const page = await context.newPage();
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    page.on('console', (message) => {
      if (message.type() === 'error') pageErrors.push(message.text());
    });
    await page.addInitScript(fakeShell, { settings: defaultSettings, storagePath: longPath, failSnapshot: false, ...options });
    await page.goto(`${origin}/`);
    return page;
  }

  try {
    await check('the build holds the shell document, one script, one style sheet and two images', async () => {
      const html = await readFile(join(distDir, 'index.html'), 'utf8');
      const files = await readdir(join(distDir, 'assets'));
      const assets = [files.filter((f) => f.endsWith('.css')), files.filter((f) => f.endsWith('.js'))].flat();
      const top = (await readdir(distDir)).sort();
      expectEqual(top, ['assets', 'favicon.svg', 'index.html', 'logo.svg'], 'top-level files');
      if (files.length !== 2 || !/^index-[\w-]+\.css$/.test(assets[0]) || !/^index-[\w-]+\.js$/.test(assets[1])) {
        throw new Error(`assets: ${files.join(', ')}`);
      }
      const needed = [
        /<html lang="en">/,
        /<meta charset="UTF-8"/,
        /<meta name="viewport" content="width=device-width, initial-scale=1.0"/,
        /<link rel="icon" type="image\/svg\+xml" href="\/favicon.svg"/,
        new RegExp(`<script type="module" crossorigin src="/assets/${assets[1]}"></script>`),
        new RegExp(`<link rel="stylesheet" crossorigin href="/assets/${assets[0]}">`),
        /<body>\s*<div id="root"><\/div>\s*<\/body>/,
      ];
      for (const pattern of needed) if (!pattern.test(html)) throw new Error(`index.html lacks ${pattern}`);
      const css = await readFile(join(distDir, 'assets', assets[0]), 'utf8');
      for (const part of ['@keyframes pulse', '@media (max-width:980px)']) {
        if (!css.includes(part)) throw new Error(`style sheet lacks ${part}`);
      }
    });

    const page = await openPage();

    await check('the main screen renders at 1380x940 in two columns', async () => {
      await page.waitForSelector('.status-card');
      expectEqual(await page.textContent('h1'), 'Vantelo', 'title');
      expectEqual(await columns(page, '.hero'), 2, 'hero columns');
      expectEqual(await columns(page, '.dashboard-grid'), 2, 'dashboard columns');
      expectEqual(await columns(page, '.settings-grid'), 2, 'settings columns');
      await page.screenshot({ path: join(shotDir, 'wide-1380x940.png') });
      await page.screenshot({ path: join(shotDir, 'wide-1380-full.png'), fullPage: true });
    });

    await check('the layout collapses to one column at 980px and not at 981px', async () => {
      for (const [width, cols, padding] of [
        [981, 2, '32px'],
        [980, 1, '16px'],
      ]) {
        await page.setViewportSize({ width, height: 940 });
        for (const selector of ['.hero', '.dashboard-grid', '.settings-grid']) {
          expectEqual(await columns(page, selector), cols, `${selector} at ${width}px`);
        }
        expectEqual(await columns(page, '.signal-grid'), 2, `.signal-grid at ${width}px`);
        expectEqual(await page.$eval('.app-shell', (el) => getComputedStyle(el).paddingTop), padding, `padding at ${width}px`);
        await page.screenshot({ path: join(shotDir, `width-${width}.png`), fullPage: true });
      }
      await page.setViewportSize({ width: 1380, height: 940 });
    });

    await check('the status card takes the class and background of each status; the dot pulses alike', async () => {
      const backgrounds = new Set();
      const dots = new Set();
      const steps = [
        ['idle', null],
        ['recording', () => page.click('button:text-is("Mock Record")')],
        ['transcribing', () => page.click('button:text-is("Mock Transcribe")')],
        ['error', () => page.evaluate(() => window.__fake.emit('app-snapshot', { status: 'error', status_message: 'An error blocked the capture pipeline.' }))],
        ['idle', () => page.click('button:text-is("Reset")')],
      ];
      for (const [status, act] of steps) {
        if (act) await act();
        await page.waitForSelector(`.status-card.status-${status}`);
        const look = await page.$eval('.status-card', (el) => ({
          className: el.className,
          background: getComputedStyle(el).backgroundImage,
          label: el.querySelector('.status-label').textContent,
          shownLabel: getComputedStyle(el.querySelector('.status-topline')).textTransform,
        }));
        expectEqual(look.className, `status-card status-${status}`, 'classes');
        expectEqual([look.label, look.shownLabel], [status, 'uppercase'], 'label');
        if (!look.background.startsWith('linear-gradient')) throw new Error(`background ${look.background}`);
        backgrounds.add(look.background);
        dots.add(
          await page.$eval('.status-dot', (el) => {
            const s = getComputedStyle(el);
            return [s.animationName, s.animationDuration, s.animationIterationCount, s.backgroundImage, s.width].join(' | ');
          }),
        );
        if (status === 'error') await page.screenshot({ path: join(shotDir, 'status-error.png') });
      }
      expectEqual(backgrounds.size, 4, 'distinct backgrounds for four statuses');
      expectEqual(dots.size, 1, 'dot looks');
      const dot = [...dots][0];
      if (!dot.startsWith('pulse | 1.9s | infinite')) throw new Error(`dot ${dot}`);
    });

    // Each frame of the pulse lays the dot out again and changes its painted
    // extent; unless its row stops both, the engine repaints the whole status
    // card, or strips the row's whole width, sixty times a second.
    await check("the dot's row stops the pulse's layout and paint at itself, holds the whole ring and keeps its footprint", async () => {
      const row = await page.$eval('.status-topline', (el) => {
        const s = getComputedStyle(el);
        const box = el.getBoundingClientRect();
        const dot = el.querySelector('.status-dot').getBoundingClientRect();
        const px = (name) => parseFloat(s[name]);
        return {
          contain: s.contain,
          box: box.toJSON(),
          dot: dot.toJSON(),
          padding: ['paddingTop', 'paddingRight', 'paddingBottom', 'paddingLeft'].map(px),
          margin: ['marginTop', 'marginRight', 'marginBottom', 'marginLeft'].map(px),
          tallest: Math.max(...[...el.children].map((child) => child.getBoundingClientRect().height)),
          cardContentLeft:
            el.parentElement.getBoundingClientRect().left +
            el.parentElement.clientLeft +
            parseFloat(getComputedStyle(el.parentElement).paddingLeft),
        };
      });
      const contained = row.contain.split(' ');
      if (row.contain !== 'strict' && !['size', 'layout', 'paint'].every((c) => contained.includes(c))) {
        throw new Error(`row containment ${row.contain}`);
      }
      // The row clips at its padding box, so that must hold the ring at its
      // widest: the keyframes' 10px spread on every side of the dot.
      const ring = 10;
      const [top, right, bottom, left] = row.padding;
      if (
        row.dot.left - ring < row.box.left - 0.5 ||
        row.dot.top - ring < row.box.top - 0.5 ||
        row.dot.right + ring > row.box.right + 0.5 ||
        row.dot.bottom + ring > row.box.bottom + 0.5
      ) {
        throw new Error(`the row clips the ring: ${JSON.stringify(row)}`);
      }
      // Its margins take back its padding, so the card lays out as without it:
      // the dot starts at the card's content edge and the content box is as
      // high as the taller of the dot and the label.
      expectEqual(row.margin, [-top, -right, -bottom, -left], 'margins against the padding');
      if (Math.abs(row.dot.left - row.cardContentLeft) > 0.5) {
        throw new Error(`dot at ${row.dot.left}, the card's content starts at ${row.cardContentLeft}`);
      }
      const contentHeight = row.box.height - top - bottom;
      if (Math.abs(contentHeight - row.tallest) > 0.5) {
        throw new Error(`row content is ${contentHeight}px high, its content ${row.tallest}px`);
      }
    });

    await check('a hovered button rises by 1px; only the primary one gains a larger shadow', async () => {
      const settle = (selector) =>
        page.waitForFunction(
          (sel) => getComputedStyle(document.querySelector(sel)).transform === 'matrix(1, 0, 0, 1, 0, -1)',
          selector,
        );
      const shadow = (selector) => page.$eval(selector, (el) => getComputedStyle(el).boxShadow);
      const primary = '.status-actions button:not(.secondary)';
      const secondary = '.status-actions button.secondary';
      const restingPrimary = await shadow(primary);
      await page.hover(secondary);
      await settle(secondary);
      expectEqual(await shadow(secondary), 'none', 'secondary shadow under the pointer');
      await page.hover(primary);
      await settle(primary);
      await page.waitForFunction((sel) => getComputedStyle(document.querySelector(sel)).boxShadow.includes('28px'), primary);
      if (restingPrimary === (await shadow(primary))) throw new Error('primary shadow did not change');
      await page.mouse.move(0, 0);
    });

    await check('read-only fields look like text fields; checkboxes do not', async () => {
      const looks = await page.$$eval('.settings-grid input, .settings-grid select, .settings-grid textarea', (els) =>
        els.map((el) => [el.type, el.hasAttribute('type'), getComputedStyle(el).borderTopLeftRadius]),
      );
      const readOnly = looks.filter(([type, hasType]) => type === 'text' && !hasType);
      expectEqual(readOnly.length, 5, 'read-only fields without a type');
      for (const [type, , radius] of looks) {
        expectEqual(radius, type === 'checkbox' ? radius : '14px', `${type} radius`);
        if (type === 'checkbox' && radius === '14px') throw new Error('checkbox took the field look');
      }
    });

    await check('long paths wrap inside their card', async () => {
      await page.click('button:text-is("Record and transcribe debug clip")');
      await page.waitForSelector('text=Testing one two three.');
      const notes = await page.$$eval('.storage-note', (els) =>
        els.map((el) => {
          const card = el.closest('.status-card, .panel').getBoundingClientRect();
          const box = el.getBoundingClientRect();
          return { over: el.scrollWidth - el.clientWidth, inside: box.right <= card.right + 0.5 };
        }),
      );
      expectEqual(notes.length, 2, 'storage notes shown');
      for (const note of notes) expectEqual(note, { over: 0, inside: true }, 'note');
      expectEqual(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, 'no page overflow');
    });

    await check('settings saves and demo entries go through the bridge and come back', async () => {
      const silence = '.settings-grid input[type=number][step]';
      await page.fill(silence, '2250');
      await page.waitForFunction((sel) => document.querySelector(sel).value === '2250', silence);
      await page.waitForSelector('text=2.25s');
      await page.fill(silence, '');
      // An empty field saves nothing; once the focus leaves, it shows the value from before the edit.
      await page.$eval(silence, (el) => el.blur());
      await page.waitForFunction(() => document.querySelector('.settings-grid input[type=number][step]').value === '1800');
      await page.click('button:text-is("Add Hold Sample")');
      await page.waitForSelector('text=Demo transcript.');
      await page.selectOption('.settings-grid select >> nth=0', '3');
      await page.waitForFunction(() => document.querySelector('.settings-grid select').selectedOptions[0].textContent === 'USB Headset');
    });

    await check('typed text stays in the focused field at a person\'s pace and at full speed', async () => {
      const hints = '.settings-grid textarea';
      const silence = '.settings-grid input[type=number][step]';
      const beam = '.settings-grid input[type=number][max]';
      const stored = (p) => p.evaluate(() => window.__fake.state.settings);
      const quiet = (p) => p.waitForFunction(() => window.__fake.inFlight === 0);
      for (const delay of [150, 0]) {
        const p = await openPage();
        await p.waitForSelector('.status-card');
        const keys = async (...names) => {
          for (const name of names) {
            await p.keyboard.press(name);
            if (delay) await p.waitForTimeout(delay);
          }
        };
        const pace = `${delay} ms a key`;

        await p.click(hints);
        await p.keyboard.type('Zorvik, Tamsel, Mr. Ollendry', { delay });
        await quiet(p);
        expectEqual(await p.inputValue(hints), 'Zorvik, Tamsel, Mr. Ollendry', `hints shown, ${pace}`);
        expectEqual((await stored(p)).phrase_hints, 'Zorvik, Tamsel, Mr. Ollendry', `hints stored, ${pace}`);

        await keys('Control+A', 'Backspace');
        await p.keyboard.type('Pim', { delay });
        await keys('Enter');
        await p.keyboard.type('Tamsel ', { delay });
        await quiet(p);
        expectEqual(await p.inputValue(hints), 'Pim\nTamsel ', `hints with a line break shown, ${pace}`);
        await keys('Tab');
        await quiet(p);
        expectEqual(await p.inputValue(hints), 'Pim\nTamsel', `hints after the focus left, ${pace}`);
        expectEqual((await stored(p)).phrase_hints, 'Pim\nTamsel', `hints with a line break stored, ${pace}`);

        await p.click(silence);
        await keys('End', 'Backspace', 'Backspace', 'Backspace', 'Backspace');
        await p.keyboard.type('2500', { delay });
        await quiet(p);
        expectEqual(await p.inputValue(silence), '2500', `silence timeout shown, ${pace}`);
        expectEqual((await stored(p)).silence_timeout_ms, 2500, `silence timeout stored, ${pace}`);

        await p.click(beam);
        await keys('End', 'Backspace');
        await p.keyboard.type('8', { delay });
        await quiet(p);
        expectEqual((await stored(p)).beam_size, 8, `beam size stored, ${pace}`);
        await keys('End', 'Backspace');
        await quiet(p);
        expectEqual(await p.inputValue(beam), '', `cleared beam size while focused, ${pace}`);
        await keys('Tab');
        await quiet(p);
        expectEqual(await p.inputValue(beam), '5', `value from before the edit after the focus left, ${pace}`);
        expectEqual((await stored(p)).beam_size, 5, `value from before the edit stored again, ${pace}`);
        await p.close();
      }
    });

    // Each text typed at a person's pace, the focus moved on with Tab, then
    // another field changed: the backend refuses any number that is not a
    // u32, and one such save left on screen would carry the value into every
    // later save.
    await check('a number field saves only whole numbers up to 4294967295, and another field still saves after any text', async () => {
      const p = await openPage();
      await p.waitForSelector('.status-card');
      const fields = [
        ['silence_timeout_ms', '.settings-grid input[type=number][step]', 1800],
        ['beam_size', '.settings-grid input[type=number][max]', 5],
      ];
      const texts = ['99999999999999999999', '4294967296', '1.5', '-5', '1e3', ''];
      const others = [
        ['active_model', 'Model', ['base.en', 'small.en']],
        ['cleanup_mode', 'Cleanup mode', ['raw', 'light']],
      ];
      const select = (caption) => `.settings-grid label:has(> span:text-is("${caption}")) select`;
      const quiet = () => p.waitForFunction(() => window.__fake.inFlight === 0);
      const stored = () => p.evaluate(() => window.__fake.state.settings);
      let round = 0;
      for (const [key, selector, before] of fields) {
        for (const text of texts) {
          const what = `${key} "${text}"`;
          await p.click(selector);
          await p.keyboard.press('Control+A');
          await p.keyboard.press('Backspace');
          await p.waitForTimeout(60);
          await p.keyboard.type(text, { delay: 60 });
          await quiet();
          const shown = await p.$eval(selector, (el) => {
            const hint = el.closest('label').querySelector('.field-hint');
            const box = el.getBoundingClientRect();
            const hintBox = hint?.getBoundingClientRect();
            return {
              invalid: el.getAttribute('aria-invalid'),
              border: getComputedStyle(el).borderTopColor,
              outline: getComputedStyle(el).outlineColor,
              hint: hint?.textContent ?? null,
              hintBelow: hintBox ? hintBox.top >= box.bottom - 0.5 && hintBox.top - box.bottom < 24 : false,
            };
          });
          expectEqual([shown.invalid, shown.hintBelow], ['true', true], `${what}: marked not valid at the field`);
          expectEqual([shown.border, shown.outline], ['rgb(184, 110, 41)', 'rgba(184, 110, 41, 0.35)'], `${what}: border and focus ring`);
          if (round === 0) await p.screenshot({ path: join(shotDir, 'number-not-valid.png') });
          await p.keyboard.press('Tab');
          await quiet();
          expectEqual(await p.inputValue(selector), String(before), `${what}: shown after the focus left`);
          expectEqual((await stored())[key], before, `${what}: stored after the focus left`);
          expectEqual(await p.$eval(selector, (el) => el.getAttribute('aria-invalid')), null, `${what}: mark after the focus left`);

          const [otherKey, caption, choices] = others[round % 2];
          const choice = choices[Math.floor(round / 2) % 2];
          round++;
          await p.selectOption(select(caption), choice);
          await quiet();
          expectEqual((await stored())[otherKey], choice, `${what}: ${caption} stored after it`);
          expectEqual(await p.inputValue(select(caption)), choice, `${what}: ${caption} shown after it`);
          expectEqual(await p.$$eval('.error-banner', (els) => els.map((el) => el.textContent)), [], `${what}: banner`);
        }
      }
      expectEqual(await p.evaluate(() => window.__fake.refusedSaves), [], 'saves the backend refused');

      // A whole number typed digit by digit is saved, each prefix too.
      await p.click(fields[0][1]);
      await p.keyboard.press('Control+A');
      await p.keyboard.type('4294967295', { delay: 20 });
      await quiet();
      expectEqual((await stored()).silence_timeout_ms, 4294967295, 'largest whole number stored');
      expectEqual(await p.$eval(fields[0][1], (el) => el.getAttribute('aria-invalid')), null, 'largest whole number valid');
      await p.close();
    });

    await check('a save the backend refuses shows the stored settings again, with its error', async () => {
      const p = await openPage();
      await p.waitForSelector('.status-card');
      const model = '.settings-grid label:has(> span:text-is("Model")) select';
      await p.evaluate(() => {
        window.__fake.failures.save_settings = 'Permission denied (os error 13)';
      });
      await p.selectOption(model, 'base.en');
      await p.waitForSelector('.error-banner');
      await p.waitForFunction(() => window.__fake.inFlight === 0);
      expectEqual(await p.inputValue(model), 'small.en', 'model shown after the refusal');
      expectEqual(await p.textContent('.error-banner'), 'Permission denied (os error 13)', 'banner');
      await p.evaluate(() => {
        delete window.__fake.failures.save_settings;
      });
      await p.selectOption('.settings-grid label:has(> span:text-is("Cleanup mode")) select', 'raw');
      await p.waitForFunction(() => window.__fake.state.settings.cleanup_mode === 'raw');
      expectEqual((await p.evaluate(() => window.__fake.state.settings)).active_model, 'small.en', 'model stored after the next save');
      await p.close();
    });

    await check('long texts wrap and no width from 900px up scrolls sideways', async () => {
      const p = await openPage();
      await p.waitForSelector('.status-card');
      const word = `/home/someone/.cache/vantelo/${'a-very-long-path-segment-without-spaces'.repeat(5)}/capture.wav`;
      await p.evaluate((text) => {
        window.__fake.failures.run_engine_healthcheck = `worker failed: ${text}`;
        window.__fake.emit('app-snapshot', {
          status: 'error',
          status_message: `The worker could not read ${text}`,
          transcript_history: [
            { id: 'entry-3', created_at: '2024-05-01 11:00:00', mode: 'toggle', duration_ms: 900, transcript: text, inserted: false },
            ...window.__fake.state.transcript_history,
          ],
        });
      }, word);
      await p.click('button:text-is("Run faster-whisper healthcheck")');
      await p.waitForSelector('.error-banner[role=alert]');
      for (const width of [1380, 1100, 981, 980, 900]) {
        await p.setViewportSize({ width, height: 940 });
        const boxes = await p.$$eval('h2, .error-banner, .history-entry p', (els) =>
          els.map((el) => {
            const card = (el.closest('.status-card, .panel') ?? el).getBoundingClientRect();
            const box = el.getBoundingClientRect();
            return { text: el.textContent.slice(0, 24), inside: box.right <= card.right + 0.5, over: el.scrollWidth > el.clientWidth };
          }),
        );
        for (const box of boxes) expectEqual({ ...box, text: '' }, { text: '', inside: true, over: false }, `${box.text} at ${width}px`);
        const sideways = await p.evaluate(() => document.documentElement.scrollWidth - innerWidth);
        expectEqual(sideways <= 0, true, `page overflow of ${sideways}px at ${width}px`);
        if (width === 900) await p.screenshot({ path: join(shotDir, 'long-texts-900.png'), fullPage: true });
      }
      await p.close();
    });

    await check('drop-downs take the field look and height and show their whole text', async () => {
      const looks = await page.$$eval('.settings-grid select, .settings-grid input:not([type=checkbox])', (els) =>
        els.map((el) => {
          const s = getComputedStyle(el);
          return { tag: el.tagName, height: el.offsetHeight, appearance: s.appearance, background: s.backgroundColor, radius: s.borderTopLeftRadius };
        }),
      );
      const field = looks.find((look) => look.tag === 'INPUT');
      for (const look of looks.filter((l) => l.tag === 'SELECT')) {
        expectEqual(
          [look.appearance, look.height, look.background, look.radius],
          ['none', field.height, field.background, field.radius],
          'drop-down look',
        );
      }
      const fits = await page.$eval('.settings-grid select', (select) => {
        const s = getComputedStyle(select);
        const context = document.createElement('canvas').getContext('2d');
        context.font = s.font;
        const room = select.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
        return { text: Math.ceil(context.measureText('Default System Microphone').width), room };
      });
      expectEqual(fits.text <= fits.room, true, `"Default System Microphone" (${fits.text}px) fits its drop-down (${fits.room}px)`);
      // The arrow: two halves of a chevron in the muted text colour, inside the right padding.
      const arrows = await page.$$eval('.settings-grid select', (els) =>
        els.map((el) => {
          const s = getComputedStyle(el);
          const [first] = s.backgroundPosition.split(',');
          const [size] = s.backgroundSize.split(',');
          return {
            images: s.backgroundImage.match(/linear-gradient\([^)]*\)[^)]*\)/g)?.length ?? 0,
            colour: s.backgroundImage.includes('rgb(92, 104, 95)'),
            repeat: s.backgroundRepeat.split(',')[0].trim(),
            // The chevron's left edge, counted from the right border edge, lies in the padding.
            clear: parseFloat(first.match(/(?:right |calc\(100% - )([\d.]+)px/)?.[1] ?? 'NaN') + parseFloat(size) <= parseFloat(s.paddingRight),
            position: s.backgroundPosition,
          };
        }),
      );
      for (const { position, ...arrow } of arrows) {
        expectEqual(arrow, { images: 2, colour: true, repeat: 'no-repeat', clear: true }, `drop-down arrow at ${position}`);
      }
      await page.locator('.settings-panel').screenshot({ path: join(shotDir, 'settings-1380.png') });
    });

    // The hot keys' figures break only after a "+", never inside a key's name.
    await check('a key chord in the first panel breaks only after a "+"', async () => {
      const p = await openPage();
      await p.waitForSelector('.status-card');
      let broken = 0;
      for (const width of [1380, 1100, 981]) {
        await p.setViewportSize({ width, height: 940 });
        const figures = await p.$$eval('.signal-grid strong', (els) =>
          els
            .filter((el) => el.textContent.includes('+'))
            .map((el) => {
              // Each character's line, from its own box.
              const chars = [];
              const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
              for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                for (let i = 0; i < node.length; i++) {
                  const range = document.createRange();
                  range.setStart(node, i);
                  range.setEnd(node, i + 1);
                  chars.push({ c: node.data[i], top: Math.round(range.getBoundingClientRect().top) });
                }
              }
              const lines = [''];
              chars.forEach((char, i) => {
                if (i > 0 && char.top !== chars[i - 1].top) lines.push('');
                lines[lines.length - 1] += char.c;
              });
              return lines;
            }),
        );
        expectEqual(figures.length, 2, `chord figures at ${width}px`);
        for (const lines of figures) {
          if (lines.slice(0, -1).some((line) => !line.endsWith('+'))) throw new Error(`at ${width}px: ${JSON.stringify(lines)}`);
          if (lines.length > 1) broken++;
        }
        if (width === 1100) await p.locator('.signal-panel').screenshot({ path: join(shotDir, 'signal-1100.png') });
      }
      // The narrowest two-column width has to break the longer chord somewhere.
      if (broken === 0) throw new Error('no chord was broken at any width; the check proves nothing');
      await p.close();
    });

    await check('system fonts only and nothing requested outside the page', async () => {
      const font = await page.$eval('body', (el) => getComputedStyle(el).fontFamily);
      if (!font.startsWith('Aptos')) throw new Error(`font ${font}`);
      expectEqual(foreign, [], 'foreign requests');
    });

    const failing = await openPage({ failSnapshot: true });
    await check('a failed first snapshot shows the failure screen, and Retry recovers', async () => {
      await failing.waitForSelector('.error-panel');
      expectEqual(await failing.textContent('h1'), 'The product shell could not load.', 'title');
      await failing.screenshot({ path: join(shotDir, 'failure.png') });
      await failing.evaluate(() => {
        window.__fake.failSnapshot = false;
      });
      await failing.click('button:text-is("Retry")');
      await failing.waitForSelector('.status-card.status-idle');
    });

    // A long history is drawn as a window over its rows. The fixture's rows
    // take their height from their number modulo 7 alone, so where each entry
    // belongs follows from seven measured rows, apart from the page's own sums.
    // Chromium lays text out several times slower than WebKitGTK does here,
    // and measuring 100,000 rows would take it minutes: at that size it checks
    // End before the rows are measured, and Home. The whole set runs at 10,000
    // here, and at both sizes in WebKitGTK (scripts/webkit-history-test.py).
    for (const size of [10000, 100000]) {
      const whole = size <= 10000;
      const long = await openPage({ historySize: size, variedRows: true });
      await long.waitForSelector('.history-panel .history-entry');
      await check(`${size} entries: End shows the oldest entry at the page's true end, also before every row is measured; Home the newest`, async () => {
        await long.keyboard.press('End');
        if (!whole) {
          // The page's height moves with every batch of heights put in place
          // while its rows are measured, so this awaits what End and Home show.
          await eventually(() => expectAtEnd(long, size, 'at once'));
          await long.keyboard.press('Home');
          await eventually(async () => {
            const top = await long.evaluate(() => ({ scrollY: window.scrollY, first: document.querySelector('.history-panel .history-entry time').textContent }));
            expectEqual(top, { scrollY: 0, first: `2024-05-01 #${size}` }, 'after Home');
          });
          return;
        }
        await settled(long);
        await expectAtEnd(long, size, 'at once');
        const measuring = Date.now();
        await measuredAll(long, size);
        console.log(`       every row measured ${((Date.now() - measuring) / 1000).toFixed(1)} s after End`);
        await expectAtEnd(long, size, 'once measured');
        await long.keyboard.press('End');
        await settled(long);
        await expectAtEnd(long, size, 'End again');
        await long.mouse.move(300, 500);
        await long.mouse.wheel(0, 2000);
        await settled(long);
        await expectAtEnd(long, size, 'after the wheel');
        await long.keyboard.press('Home');
        await settled(long);
        const top = await long.evaluate(() => ({
          scrollY: window.scrollY,
          first: document.querySelector('.history-panel .history-entry time').textContent,
        }));
        expectEqual(top, { scrollY: 0, first: `2024-05-01 #${size}` }, 'after Home');
      });

      if (!whole) {
        await long.close();
        continue;
      }
      await check(`${size} entries: the rows drawn after a scroll are the entries at that place, and the keys reach them`, async () => {
        const shape = await shapeHeights(long);
        const expectedTop = (index) => fixtureTop(shape, size, index);
        const tops = new Map();
        const placed = async (what) => {
          const rows = await drawnRows(long);
          const numbers = rows.map((row) => row.number);
          for (let i = 1; i < numbers.length; i++) {
            if (numbers[i] !== numbers[i - 1] - 1) throw new Error(`${what}: rows out of order: ${numbers.join(',')}`);
          }
          const view = await long.evaluate(() => ({ y: window.scrollY, h: window.innerHeight }));
          const origin = await long.$eval('.history-panel .history-actions', (el) => el.getBoundingClientRect().bottom + window.scrollY);
          const listEnd = origin + shape.gap + expectedTop(size) - shape.gap;
          if (view.y + view.h > origin && view.y < listEnd) {
            const covered = rows[0].top <= view.y && rows[rows.length - 1].bottom >= Math.min(view.y + view.h, listEnd - 1);
            if (!covered) throw new Error(`${what}: rows ${numbers[0]}..${numbers.at(-1)} do not cover the view at ${view.y}`);
          }
          for (const row of rows) {
            const index = size - row.number;
            if (!tops.has(index)) tops.set(index, expectedTop(index));
            const expected = origin + shape.gap + tops.get(index);
            if (Math.abs(row.top - expected) > Math.max(1, offsetStep(expected))) throw new Error(`${what}: entry #${row.number} at ${row.top}, belongs at ${expected}`);
          }
        };
        for (const fraction of [0.13, 0.5, 0.87, 0.999]) {
          await scrollAndSettle(long, fraction);
          await placed(`at ${fraction} of the page`);
        }
        await scrollAndSettle(long, 0.5);
        for (const key of ['PageDown', 'ArrowDown', 'PageUp', 'ArrowUp', 'Space']) {
          const before = await long.evaluate(() => window.scrollY);
          await long.keyboard.press(key);
          await settled(long);
          const after = await long.evaluate(() => window.scrollY);
          if (after === before) throw new Error(`${key} did not scroll`);
          await placed(`after ${key}`);
        }
      });

      await check(`${size} entries: an event that adds an entry keeps the row being read in place`, async () => {
        await scrollAndSettle(long, 0.4);
        for (const [status, transcript] of [
          ['recording', 'Short new take.'],
          ['idle', 'A new take that is long enough to wrap over several lines of the history panel, '.repeat(4)],
        ]) {
          const before = await long.evaluate(() => window.scrollY);
          const read = (await drawnRows(long)).find((row) => row.top >= before);
          await long.evaluate(
            ({ status, transcript }) => {
              const history = window.__fake.state.transcript_history;
              history.unshift({ id: `entry-new-${history.length}`, created_at: 'new', mode: 'toggle', duration_ms: 900, transcript, inserted: true });
              window.__fake.emit('app-snapshot', { status, status_message: `Now ${status}.` });
            },
            { status, transcript },
          );
          await settled(long);
          const after = await drawnRows(long);
          const same = after.find((row) => row.number === read.number);
          const scrollY = await long.evaluate(() => window.scrollY);
          if (!same) throw new Error(`entry #${read.number} is no longer drawn`);
          const moved = same.top - scrollY - (read.top - before);
          if (Math.abs(moved) > Math.max(1, offsetStep(same.top))) throw new Error(`entry #${read.number} moved ${moved}px on screen after a ${status} event`);
        }
        // The fixture's history again, for the checks after this one.
        await long.evaluate(() => {
          window.__fake.state.transcript_history.splice(0, 2);
          window.__fake.emit('app-snapshot', { status: 'idle', status_message: 'Idle and ready for local dictation.' });
        });
      });

      await check(`${size} entries: at another width the rows are measured again, and End lands at the true end`, async () => {
        await long.setViewportSize({ width: 1100, height: 940 });
        await long.keyboard.press('End');
        await settled(long);
        await expectAtEnd(long, size, 'End at 1100px');
        await measuredAll(long, size);
        await expectAtEnd(long, size, 'once measured at 1100px');
        await long.setViewportSize({ width: 1380, height: 940 });
      });

      await long.close();
    }

    await check("the history's DOM nodes: at 100,000 entries never more than the most at 1,000", async () => {
      // Rows of one height, so that the count follows the list's length alone.
      const most = {};
      for (const size of [1000, 100000]) {
        const long = await openPage({ historySize: size });
        await long.waitForSelector('.history-panel .history-entry');
        most[size] = 0;
        for (let step = 0; step <= 10; step++) {
          // Rows are drawn in the scroll's own task; two frames later they are in the DOM.
          await long.evaluate((f) => window.scrollTo(0, f * (document.documentElement.scrollHeight - window.innerHeight)), step / 10);
          await long.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
          const nodes = await long.$eval('.history-panel .history-list', (list) => list.querySelectorAll('*').length + 1);
          most[size] = Math.max(most[size], nodes);
        }
        await long.close();
      }
      if (most[100000] > most[1000]) throw new Error(`most nodes: ${JSON.stringify(most)}`);
      console.log(`       most history nodes: ${JSON.stringify(most)}`);
    });

    await check('no script errors', async () => expectEqual(pageErrors, [], 'page errors'));
  } finally {
    await browser.close();
    server.close();
  }

  const failed = results.filter((result) => !result.ok).length;
  console.log(`screenshots: ${shotDir}`);
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.log(`FAIL - browser run: ${error?.stack ?? error}`);
  console.log(`${results.filter((r) => r.ok).length} passed, ${results.filter((r) => !r.ok).length + 1} failed`);
  process.exit(1);
});
