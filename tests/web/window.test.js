'use strict';
// The face in browser windows smaller than the chosen size: every control,
// the window-size menu included, can still be reached by scrolling as a user
// scrolls (the mouse wheel) and be hit by a click there, and a remembered
// size that the window cannot show is not restored.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openFace, frames } = require('./helpers');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const KEY = 'bmwin2.bm-zarnet-lite';

// Everything a user works with, in a browser.
const CONTROLS = [
  '#litePower',
  '#winSize',
  '.liteKnob[data-id="freq"] .liteDial',
  '.liteKnob[data-id="res"] .liteDial',
  '.liteKnob[data-id="depth"] .liteDial',
  '.liteMenu select',
  '.liteKnob[data-id="mix"] .liteDial',
  '#play',
  '#source',
  '.liteGet'
];

// Where the element is, and what a click at its centre would hit.
const probe = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  const r = el.getBoundingClientRect();
  const x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  const inside = r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
  const hit = inside ? document.elementFromPoint(x, y) : null;
  return {
    rect: [r.left, r.top, r.right, r.bottom],
    vw: window.innerWidth,
    vh: window.innerHeight,
    inside,
    hits: !!hit && (hit === el || el.contains(hit))
  };
}, selector);

// Waits until a (possibly smooth) scroll has come to rest: a smooth scroll
// moves the page on every rendered frame, so a position that two frames in a
// row leave as it was is where the scroll ended.
async function settled(page) {
  await page.evaluate(() => { window.__scrollAt = { pos: null, still: 0 }; });
  await page.waitForFunction(() => {
    const s = window.__scrollAt, pos = `${window.scrollX},${window.scrollY}`;
    s.still = pos === s.pos ? s.still + 1 : 0;
    s.pos = pos;
    return s.still >= 2;
  }, null, { polling: 'raf' });
}

// Chooses a window size in the menu and waits until the face has taken it:
// the menu applies it (and announces it with "bmwindow") as it changes, and
// two rendered frames later the page shows it at that size.
async function chooseSize(page, value) {
  await page.evaluate(() => {
    window.__applied = new Promise((resolve) => window.addEventListener('bmwindow', () => resolve(), { once: true }));
  });
  await page.selectOption('#winSize', value);
  await page.evaluate(() => window.__applied);
  await frames(page, 2);
}

// Scrolls with the mouse wheel until the element is fully in view (or the
// page does not move any more). The wheel turns over the top left corner of
// the window, where no knob takes the wheel for itself.
async function reach(page, selector) {
  await page.mouse.move(3, 3);
  let p = await probe(page, selector);
  for (let i = 0; i < 12 && !p.inside; i++) {
    const [l, t, r, b] = p.rect;
    const dx = l < 0 ? l - 20 : r > p.vw ? r - p.vw + 20 : 0;
    const dy = t < 0 ? t - 20 : b > p.vh ? b - p.vh + 20 : 0;
    await page.mouse.wheel(dx, dy);
    await settled(page);
    const next = await probe(page, selector);
    if (next.rect.join() === p.rect.join()) { p = next; break; }
    p = next;
  }
  return p;
}

test('every control can be scrolled to and clicked when the face is bigger than the window', async () => {
  const cases = [
    // 150 % (1350 x 840) in a 1000 x 660 window: the size menu lies beyond the right edge.
    { viewport: { width: 1000, height: 660 }, size: '1.5', undo: true },
    // 125 % (1125 x 700) in a 1280 x 650 window: the Play button lies below the bottom.
    { viewport: { width: 1280, height: 650 }, size: '1.25', undo: true },
    // A window too small even for the smallest zoom of "Fit" (50 %).
    { viewport: { width: 420, height: 260 }, size: 'fit', undo: false }
  ];
  for (const c of cases) {
    const f = await openFace(browser, { viewport: c.viewport });
    try {
      const { page } = f;
      await chooseSize(page, c.size);
      for (const sel of CONTROLS) {
        const p = await reach(page, sel);
        assert.ok(p.inside, `${c.size} in ${c.viewport.width} x ${c.viewport.height}: ${sel} stays out of reach at ${p.rect.map(Math.round)}`);
        assert.ok(p.hits, `${c.size} in ${c.viewport.width} x ${c.viewport.height}: a click on ${sel} hits something else`);
      }

      // Reached, the menu undoes the choice: 100 % shrinks the face into the window.
      if (c.undo) {
        await reach(page, '#winSize');
        await chooseSize(page, '1');
        const app = await probe(page, '#app');
        assert.ok(app.inside, `after 100 %: the face at ${app.rect.map(Math.round)} in ${app.vw} x ${app.vh}`);
      }
      assert.deepEqual(f.problems, []);
    } finally {
      await f.context.close();
    }
  }
});

test('a remembered size is restored only when the window can show it', async () => {
  const zoomOf = (page) => page.evaluate(() => Number(document.getElementById('app').style.zoom));
  const cases = [
    { viewport: { width: 1000, height: 660 }, stored: '1.5', menu: '1', zoom: 1 },
    { viewport: { width: 1280, height: 650 }, stored: '1.25', menu: '1', zoom: 1 },
    { viewport: { width: 800, height: 500 }, stored: '1.1', menu: '1', zoom: Math.min(800 / 916, 500 / 576) },
    // Sizes the window can show come back as they were chosen.
    { viewport: { width: 1600, height: 1000 }, stored: '1.5', menu: '1.5', zoom: 1.5 },
    { viewport: { width: 1100, height: 700 }, stored: '1.1', menu: '1.1', zoom: 1.1 },
    { viewport: { width: 800, height: 500 }, stored: '0.75', menu: '0.75', zoom: 0.75 }
  ];
  for (const c of cases) {
    const f = await openFace(browser, { viewport: c.viewport, storage: { [KEY]: c.stored } });
    try {
      const { page } = f;
      const what = `${c.stored} remembered, ${c.viewport.width} x ${c.viewport.height} window`;
      assert.equal(await page.inputValue('#winSize'), c.menu, what);
      assert.ok(Math.abs((await zoomOf(page)) - c.zoom) < 1e-5, `${what}: zoom ${await zoomOf(page)}`);
      const app = await probe(page, '#app');
      assert.ok(app.inside, `${what}: the face at ${app.rect.map(Math.round)}`);
      // The choice itself is kept for a window big enough to show it.
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), c.stored, what);
      assert.deepEqual(f.problems, []);
    } finally {
      await f.context.close();
    }
  }
});
