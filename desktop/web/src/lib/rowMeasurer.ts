// Lays history rows out where nothing of the page sees them, and reads their
// heights. The rows stand in a hidden frame of their own: an element's box is
// reported in the document's scrolled coordinates in single precision, so a
// row measured in the page itself, millions of pixels down a long history,
// would come back rounded to a pixel or worse, and the rounding adds up over
// the rows. The frame's document never scrolls, and its rows stand side by
// side, each at its top, so every height reads exactly as the engine laid it
// out (in its 1/64 px steps).

let frame: HTMLIFrameElement | null = null;
let box: HTMLElement | null = null;

// What rows inherit from the list and what lays their text out.
const inherited = [
  'font-family',
  'font-size',
  'font-weight',
  'font-style',
  'font-stretch',
  'font-variant',
  'font-kerning',
  'font-feature-settings',
  'font-variation-settings',
  'line-height',
  'letter-spacing',
  'word-spacing',
  'text-transform',
  'text-indent',
  'text-align',
  'text-rendering',
  'white-space',
  'word-break',
  'overflow-wrap',
  'line-break',
  'hyphens',
  'tab-size',
  'direction',
];

/** The box to lay rows out in; with `list`, it takes the list's inherited text style and the page's width first. */
function measuringBox(list?: HTMLElement): HTMLElement {
  const target = frame?.isConnected && box?.isConnected ? box : makeBox();
  if (list) {
    const from = getComputedStyle(list);
    for (const name of inherited) target.style.setProperty(name, from.getPropertyValue(name));
    // Media rules see the frame's width: make it the page's.
    frame!.style.width = `${window.innerWidth}px`;
  }
  return target;
}

function makeBox(): HTMLElement {
  frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.style.cssText = 'position:fixed;left:0;top:0;height:0;border:0;visibility:hidden;pointer-events:none';
  document.body.append(frame);
  const inner = frame.contentDocument!;
  // A standards-mode document, as the page's: quirks mode lays inline lines out otherwise.
  inner.open();
  inner.write('<!DOCTYPE html><html><head></head><body></body></html>');
  inner.close();
  // The page's own rules, copied as text, so they hold at once and exactly.
  const rules: string[] = [];
  for (const sheet of Array.from(document.styleSheets)) {
    try {
      for (const rule of Array.from(sheet.cssRules)) rules.push(rule.cssText);
    } catch {
      // A sheet from elsewhere; the page has none.
    }
  }
  const style = inner.createElement('style');
  style.textContent = rules.join('\n');
  inner.head.append(style);
  const made = inner.createElement('div');
  made.style.cssText = 'display:flex;align-items:flex-start';
  inner.body.append(made);
  box = made;
  return made;
}

/**
 * Lays out the rows that `build` makes for `items`, in the measuring frame's
 * document, at `width` px (a row's width in the list), and returns their
 * heights in order. One layout for them all.
 */
export function measureRows<T>(
  items: readonly T[],
  build: (item: T, owner: Document) => HTMLElement,
  width: number,
): number[] {
  const target = measuringBox();
  const owner = target.ownerDocument;
  const fragment = owner.createDocumentFragment();
  const rows = items.map((item) => {
    const row = build(item, owner);
    row.style.flex = 'none';
    row.style.width = `${width}px`;
    fragment.append(row);
    return row;
  });
  target.append(fragment);
  const heights = rows.map((row) => row.getBoundingClientRect().height);
  target.replaceChildren();
  return heights;
}

/**
 * Takes the text style of `list` and the page's width for the rows measured
 * from now on, and returns the list's row gap as the engine lays it out.
 */
export function measureLayout(list: HTMLElement): number {
  const gap = getComputedStyle(list).rowGap;
  const target = measuringBox(list);
  const owner = target.ownerDocument;
  const grid = owner.createElement('div');
  grid.style.cssText = `display:grid;row-gap:${gap}`;
  grid.append(owner.createElement('div'), owner.createElement('div'));
  target.append(grid);
  const gapHeight = grid.lastElementChild!.getBoundingClientRect().top - grid.firstElementChild!.getBoundingClientRect().top;
  target.replaceChildren();
  return gapHeight;
}
