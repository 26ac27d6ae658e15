'use strict';
// What keeps the open editor cheap in a web view that paints in software:
// the face's frame rate, the order in which the scene and the meters move,
// and the part of the face's gradients left unpainted under the scene.
// (The pictures themselves are compared in pixels.test.js.)

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openFace, statePush, frames } = require('./helpers');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const push = (page, state) => page.evaluate((d) => window.__push(d), state);

// One display frame of the fake clock (it runs animation frames every 16 ms).
const DISPLAY_MS = 16;

test('the scene draws 30 frames a second and the meters move between its frames, one at a time', async () => {
  const f = await openFace(browser, { hosted: true, viewport: { width: 900, height: 560 }, clock: true });
  try {
    const { page } = f;
    await push(page, statePush({ bpm: 120 }, true));
    const look = () => page.evaluate(() => ({
      frames: window.ZarnetLite.view().frames,
      inH: document.querySelector('#mIn i') ? document.querySelector('#mIn i').style.height : '',
      outH: document.querySelector('#mOut i') ? document.querySelector('#mOut i').style.height : ''
    }));

    let before = await look();
    const start = before.frames;
    let inMoves = 0, outMoves = 0;
    const steps = Math.round(2000 / DISPLAY_MS);
    for (let k = 0; k < steps; k++) {
      if (k % 2 === 0) {
        // Reports as the engine sends them, with peaks that keep both meters moving.
        const s = k * DISPLAY_MS / 1000;
        await push(page, statePush({ x: { live: true, inPk: 0.3 + 0.2 * Math.sin(9 * s), outPk: 0.3 + 0.2 * Math.cos(7 * s),
          cutL: 900, cutR: 900, lfoL: Math.sin(s), lfoPh: s % 1, lfoN: Math.floor(s), rate: 1 } }));
      }
      await page.clock.runFor(DISPLAY_MS);
      const now = await look();
      const scene = now.frames !== before.frames, mIn = now.inH !== before.inH, mOut = now.outH !== before.outH;
      assert.ok(scene + mIn + mOut <= 1, `display frame ${k}: scene ${scene}, input meter ${mIn}, output meter ${mOut}`);
      inMoves += mIn;
      outMoves += mOut;
      before = now;
    }
    const perSecond = (before.frames - start) / (steps * DISPLAY_MS / 1000);
    assert.ok(perSecond >= 29 && perSecond <= 31.5, `scene frames per second: ${perSecond}`);
    assert.ok(inMoves >= 20 && outMoves >= 20, `meters moved ${inMoves} and ${outMoves} times`);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.context.close();
  }
});

// A scene at rest (no live values, nothing dragged) has only its ambient
// motion left: it draws at the rest rate, and with reduced motion it stands
// and draws only when something changes. The tide is the LFO, not ambient:
// live values bring back every frame in both.
// The face asks for display frames only as often as it looks at the scene
// (a face that asked for every display frame would wake the web view 60
// times a second to draw nothing).
// [name, the page's prefers-reduced-motion, scene frames a second at rest,
//  display frames asked for a second at rest, at most]
const RESTS = [
  ['ambient motion', 'no-preference', [9, 10.5], 12],
  ['reduced motion', 'reduce', [0, 0], 1]
];

for (const [name, reducedMotion, [low, high], maxAsks] of RESTS) {
  test(`at rest the scene draws ${low}..${high} frames a second, and live values bring back 30: ${name}`, async () => {
    const f = await openFace(browser, { hosted: true, viewport: { width: 900, height: 560 }, clock: true });
    try {
      const { page } = f;
      await page.emulateMedia({ reducedMotion });
      await push(page, statePush({ bpm: 120 }, true));
      await page.evaluate(() => {
        const ask = window.requestAnimationFrame;
        window.__asks = 0;
        window.requestAnimationFrame = (callback) => { window.__asks++; return ask.call(window, callback); };
      });
      const look = () => page.evaluate(() => ({
        frames: window.ZarnetLite.view().frames,
        asks: window.__asks,
        meters: [...document.querySelectorAll('#mIn i, #mOut i')].map((i) => i.style.height).join(' '),
        picture: document.getElementById('scene').toDataURL()
      }));
      const perSecond = async (ms, during) => {
        const a = await look();
        for (let t = 0; t < ms; t += DISPLAY_MS) {
          if (during) await during(t);
          await page.clock.runFor(DISPLAY_MS);
        }
        const b = await look();
        return { fps: (b.frames - a.frames) / (ms / 1000), asks: (b.asks - a.asks) / (ms / 1000), a, b };
      };

      await page.clock.runFor(500); // the opening frames and the first glide are over
      const rest = await perSecond(3000);
      assert.ok(rest.fps >= low && rest.fps <= high, `frames a second at rest: ${rest.fps}`);
      assert.ok(rest.asks <= maxAsks, `display frames asked for a second at rest: ${rest.asks}`);
      assert.equal(rest.b.meters, rest.a.meters, 'the meters are left alone at rest');
      if (high === 0) assert.equal(rest.b.picture, rest.a.picture, 'the scene stands');
      else assert.notEqual(rest.b.picture, rest.a.picture, 'the ambient motion goes on');

      // A value from the host is drawn at the next display frames.
      const before = (await look()).frames;
      await push(page, statePush({ p: { freq: 3000 } }));
      await page.clock.runFor(2 * DISPLAY_MS);
      assert.ok((await look()).frames > before, 'a new value is drawn at once');

      const moving = await perSecond(1000, async (t) => {
        const s = t / 1000;
        await push(page, statePush({ x: { live: true, inPk: 0.4, outPk: 0.3, cutL: 900, cutR: 900,
          lfoL: Math.sin(6 * s), lfoPh: s % 1, lfoN: Math.floor(s), rate: 1 } }));
      });
      assert.ok(moving.fps >= 29 && moving.fps <= 31.5, `frames a second with live values: ${moving.fps}`);
      assert.notEqual(moving.b.meters, moving.a.meters, 'the meters move with live values');

      // Once the values are stale and the scene has settled, it rests again.
      await page.clock.runFor(3000);
      const again = await perSecond(2000);
      assert.ok(again.fps >= low && again.fps <= high, `frames a second at rest again: ${again.fps}`);
      assert.deepEqual(f.problems, []);
    } finally {
      await f.context.close();
    }
  });
}

// [name, options of the face]
const SIZES = [
  ['browser at 100 %', { viewport: { width: 1000, height: 660 } }],
  ['browser, large window', { viewport: { width: 1400, height: 900 } }],
  ['plugin at its designed size', { hosted: true, viewport: { width: 900, height: 560 } }],
  ['plugin fitted into a small view', { hosted: true, viewport: { width: 450, height: 280 } }]
];

for (const [name, opts] of SIZES) {
  test(`the face's gradients are left out only under the scene: ${name}`, async () => {
    const f = await openFace(browser, opts);
    try {
      const { page } = f;
      if (opts.hosted) await push(page, statePush({}, true));
      // The hole follows the scene's box: the face recomputes it whenever the
      // scene is resized (a ResizeObserver, heard in the next rendering step).
      // Once the web fonts are in and two frames have been rendered, the
      // layout is final and the hole has caught up with it.
      await page.evaluate(() => document.fonts.ready.then(() => {}));
      await frames(page, 2);
      const got = await page.evaluate(() => {
        const app = document.getElementById('app');
        const sec = document.querySelector('.liteScene');
        const clip = getComputedStyle(app, '::before').clipPath;
        const cs = getComputedStyle(sec);
        return {
          clip,
          sec: [sec.offsetLeft, sec.offsetTop, sec.offsetWidth, sec.offsetHeight],
          radius: parseFloat(cs.borderTopLeftRadius),
          opaque: cs.backgroundColor
        };
      });
      assert.match(got.clip, /^polygon\(evenodd/, 'the gradients carry a hole');
      // The inner ring: the last five points of the polygon.
      const pts = got.clip.replace(/^polygon\(evenodd,\s*/, '').replace(/\)$/, '').split(',')
        .map((p) => p.trim().split(/\s+/).map(parseFloat));
      const ring = pts.slice(-5);
      const xs = ring.map((p) => p[0]), ys = ring.map((p) => p[1]);
      const [l, r, t, b] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
      const [sx, sy, sw, sh] = got.sec;
      assert.equal(got.opaque, 'rgb(0, 0, 0)', 'the scene is opaque beneath its canvas');
      // Clear of the rounded corners, inside the scene, and most of it.
      assert.ok(l >= sx + got.radius && r <= sx + sw - got.radius, `hole ${l}..${r} across a scene at ${sx}..${sx + sw}`);
      assert.ok(t >= sy && b <= sy + sh, `hole ${t}..${b} down a scene at ${sy}..${sy + sh}`);
      assert.ok((r - l) * (b - t) > 0.85 * sw * sh, 'the hole covers most of the scene');
      assert.deepEqual(f.problems, []);
    } finally {
      await f.context.close();
    }
  });
}
