'use strict';
// The face's picture, pixel by pixel, against reference pictures kept in
// tests/web/pixels/. Each case runs the page on the fake clock, so every
// animation frame falls at the same moment in every run, and the picture at a
// given moment must not change when the drawing is reorganised for speed.
//
// UPDATE_PIXELS=1 writes the pictures instead of comparing (only when the
// picture is meant to change; look at them before committing).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, openFace, statePush, pluginBridge, watch, fileUrl, ARTIFACTS_DIR } = require('./helpers');

const REF_DIR = path.join(__dirname, 'pixels');
const UPDATE = process.env.UPDATE_PIXELS === '1';

// A channel that differs by more than this counts the pixel as changed
// (smoothing of an edge may move by a step or two); at most this share of
// the pixels may change, and the mean difference must stay tiny.
const CHANNEL_STEP = 24;
const MAX_CHANGED_SHARE = 0.0005;
const MAX_MEAN_DIFF = 0.25;

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const push = (page, state) => page.evaluate((d) => window.__push(d), state);
const run = (page, ms) => page.clock.runFor(ms);

// Reports as the engine makes them while the LFO sweeps: one every 33 ms for
// `ms` milliseconds, the values a function of the report's number so that
// every run sees the same sweep.
async function sweep(page, ms, { rate = 2, inPk = 0.5, outPk = 0.2, from = 0 } = {}) {
  for (let k = 0; k * 33 < ms; k++) {
    const s = (from + k * 33) / 1000;
    const lfo = Math.sin(2 * Math.PI * rate * s);
    const cycles = Math.floor(rate * s);
    await push(page, statePush({
      bpm: 128,
      x: {
        live: true,
        inPk: inPk * (0.6 + 0.4 * Math.abs(Math.sin(7 * s))),
        outPk: outPk * (0.6 + 0.4 * Math.abs(Math.cos(5 * s))),
        cutL: 900 * Math.pow(2, 2 * lfo),
        cutR: 900 * Math.pow(2, 2 * Math.sin(2 * Math.PI * rate * s + 0.5)),
        lfoL: lfo,
        lfoPh: rate * s - cycles,
        lfoN: cycles,
        rate
      }
    }));
    await run(page, 33);
  }
}

// [name, options of the face, what happens before the picture]
const CASES = [
  ['browser-defaults', {}, async (page) => { await run(page, 1234); }],
  ['hosted-sweep', { hosted: true }, async (page) => {
    await push(page, statePush({ bpm: 128 }, true));
    await sweep(page, 900);
  }],
  ['hosted-rest-settings', { hosted: true }, async (page) => {
    await push(page, statePush({ bpm: 96, p: { freq: 5000, res: 90, depth: 4, div: 6, mix: 40, bypass: true } }, true));
    await sweep(page, 200, { rate: 0.7 });
    await run(page, 1500); // the live values go stale and the scene settles
  }],
  ['hosted-small', { hosted: true, viewport: { width: 450, height: 280 } }, async (page) => {
    await push(page, statePush({ bpm: 140, p: { freq: 300, res: 10, depth: 1 } }, true));
    await sweep(page, 500, { rate: 3, inPk: 0.9, outPk: 0.9 });
  }],
  ['hosted-large', { hosted: true, viewport: { width: 1350, height: 840 } }, async (page) => {
    await push(page, statePush({ bpm: 120, p: { freq: 12000, res: 60, depth: 0.5, div: 0, mix: 75 } }, true));
    await sweep(page, 400, { rate: 0.5, from: 3000 });
  }]
];

// Decodes two PNG pictures in the browser and compares them.
async function compare(page, first, second) {
  return page.evaluate(async ([a, b, step]) => {
    const decode = async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const x = c.getContext('2d', { willReadFrequently: true });
      x.drawImage(bmp, 0, 0);
      return { w: bmp.width, h: bmp.height, d: x.getImageData(0, 0, bmp.width, bmp.height).data };
    };
    const [p, q] = await Promise.all([decode(a), decode(b)]);
    if (p.w !== q.w || p.h !== q.h) return { size: [p.w, p.h, q.w, q.h] };
    let changed = 0;
    let sum = 0;
    let worst = 0;
    const n = p.w * p.h;
    for (let i = 0; i < p.d.length; i += 4) {
      let m = 0;
      for (let k = 0; k < 3; k++) {
        const e = Math.abs(p.d[i + k] - q.d[i + k]);
        sum += e;
        if (e > m) m = e;
      }
      if (m > worst) worst = m;
      if (m > step) changed++;
    }
    return { changed, share: changed / n, mean: sum / (3 * n), worst };
  }, [first.toString('base64'), second.toString('base64'), CHANNEL_STEP]);
}

// The face on the fake clock, its first animation frame at the same moment
// of every run. The page's clock starts where it stands when the document
// loads (a few milliseconds that vary from run to run) and animation frames
// fall on multiples of 16 ms of it, so the first frame is brought onto that
// grid before anything else happens: the animation's own clock then reads
// the same at every later step.
async function openAligned({ hosted = false, viewport }) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  if (hosted) await page.addInitScript(pluginBridge);
  const w = watch(page);
  await page.goto(fileUrl());
  await page.evaluate(() => document.fonts.ready);
  const now = await page.evaluate(() => performance.now());
  await page.clock.runFor(16 - (Math.ceil(now) % 16) + (Math.ceil(now) - now));
  await page.clock.runFor(48);
  const ok = await page.evaluate(() => !!window.ZarnetLite && !window.ZarnetLite.view().suspended);
  if (!ok) throw new Error('the face did not start');
  return { context, page, ...w };
}

// The picture after `before` has run on a fresh page.
async function shoot(opts, before) {
  const viewport = opts.viewport || (opts.hosted ? { width: 900, height: 560 } : { width: 1000, height: 660 });
  const f = await openAligned({ ...opts, viewport });
  try {
    await f.page.evaluate(() => document.fonts.ready);
    await before(f.page);
    // The browser sets the text inside a menu a pixel higher or lower from
    // one run to the next (as the web fonts arrive), so the menus are masked.
    const shot = await f.page.screenshot({ mask: [f.page.locator('select')], maskColor: '#ff00ff' });
    assert.deepEqual(f.problems, []);
    return { shot, page: f.page, close: () => f.context.close() };
  } catch (e) {
    await f.context.close();
    throw e;
  }
}

for (const [name, opts, before] of CASES) {
  test(`the picture "${name}" matches its reference`, async (t) => {
    const s = await shoot(opts, before);
    try {
      const ref = path.join(REF_DIR, `${name}.png`);
      if (UPDATE) {
        fs.mkdirSync(REF_DIR, { recursive: true });
        fs.writeFileSync(ref, s.shot);
        return;
      }
      assert.ok(fs.existsSync(ref), `no reference picture ${ref} (UPDATE_PIXELS=1 writes it)`);
      const r = await compare(s.page, s.shot, fs.readFileSync(ref));
      t.diagnostic(`${r.changed} pixels changed, mean difference ${r.mean}, worst ${r.worst}`);
      if (r.size || r.changed > 0 || process.env.PIXELS_SAVE === '1') {
        fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
        fs.writeFileSync(path.join(ARTIFACTS_DIR, `pixels-${name}.png`), s.shot);
      }
      assert.equal(r.size, undefined, `picture size differs: ${r.size}`);
      assert.ok(r.share <= MAX_CHANGED_SHARE && r.mean <= MAX_MEAN_DIFF,
        `${name}: ${r.changed} pixels changed by more than ${CHANNEL_STEP} (${(100 * r.share).toFixed(3)} %), ` +
        `mean difference ${r.mean.toFixed(3)}, worst ${r.worst}; the picture is in ${ARTIFACTS_DIR}`);
    } finally {
      await s.close();
    }
  });
}

// The comparison must be worth something both ways: two runs of the same
// case give the same picture (the fake clock makes the frames repeatable),
// and a change as small as the Frequency moving from 900 to
// 950 Hz (the water a pixel and a half higher, the knob's text) is seen.
test('the comparison sees a small change of the scene and nothing between two equal runs', async () => {
  const hosted = { hosted: true };
  const at = (freq) => async (page) => {
    await push(page, statePush({ bpm: 128, p: { freq } }, true));
    await run(page, 400);
  };
  // One page at a time, as in the cases above.
  const shots = [];
  for (const freq of [900, 900, 950]) {
    const s = await shoot(hosted, at(freq));
    shots.push(s.shot);
    await s.close();
  }
  const f = await openFace(browser, {});
  try {
    const same = await compare(f.page, shots[0], shots[1]);
    // (A few pixels of a text's smoothing may still differ between runs.)
    assert.ok(same.share <= MAX_CHANGED_SHARE / 4 && same.mean <= MAX_MEAN_DIFF / 4, `two equal runs differ: ${JSON.stringify(same)}`);
    const r = await compare(f.page, shots[0], shots[2]);
    assert.ok(r.share > MAX_CHANGED_SHARE || r.mean > MAX_MEAN_DIFF, `900 Hz and 950 Hz look alike: ${JSON.stringify(r)}`);
  } finally {
    await f.context.close();
  }
});
