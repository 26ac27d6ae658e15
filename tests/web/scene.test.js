'use strict';
// The tide-mill scene, checked on the drawn canvas where it can be and on the
// scene's read-only view otherwise. Geometry is worked out here from the
// designed 860 x 302 scene, independently of the page's own code.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openFace, statePush } = require('./helpers');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const W = 860;
const H = 302;
const CX = Math.round(W / 2);
const X0 = CX - 168;
const X1 = CX + 168;
const OPEN = [[X0 + 40, X0 + 130], [X1 - 130, X1 - 40]];
const LINTEL = 88;
const SILL = H - 30;
const WHEEL = { x: X1 + 68, y: H - 44 };

function levelOf(f) {
  const k = Math.min(1, Math.max(0, Math.log(f / 20) / Math.log(1000)));
  return SILL - k * (SILL - LINTEL);
}

const meterShare = (pk) => Math.min(1, Math.max(0, (20 * Math.log10(Math.max(pk, 1e-6)) + 54) / 54));

// Pixels are read from a copy of the scene, so the page's own canvas is never
// read back (and is never pushed into a slower, CPU-side mode).
const region = (page, left, top, size) => page.evaluate(([x, y, n]) => {
  const c = document.getElementById('scene');
  const r = window.ZarnetLite.view().res;
  if (!window.__probe) {
    window.__probe = document.createElement('canvas');
    window.__probeCtx = window.__probe.getContext('2d', { willReadFrequently: true });
  }
  const p = window.__probe;
  if (p.width !== c.width || p.height !== c.height) { p.width = c.width; p.height = c.height; }
  window.__probeCtx.clearRect(0, 0, p.width, p.height);
  window.__probeCtx.drawImage(c, 0, 0);
  return Array.from(window.__probeCtx.getImageData(Math.floor(x * r), Math.floor(y * r), n, n).data);
}, [left, top, size]);

// The colour of the canvas at a point in CSS pixels.
const pixel = async (page, x, y) => (await region(page, x, y, 1)).slice(0, 3);

// Brightest red channel in a small square: finds thin strokes despite smoothing.
const maxRed = async (page, x, y, rad = 1) => {
  const d = await region(page, x - rad, y - rad, 2 * rad + 1);
  let m = 0;
  for (let i = 0; i < d.length; i += 4) m = Math.max(m, d[i]);
  return m;
};

// Sum of the three channels, brightest of the rows around y.
const rowLight = async (page, x, y) => {
  let m = 0;
  for (const yy of [Math.floor(y) - 1, Math.floor(y), Math.floor(y) + 1]) {
    const [r, g, b] = await pixel(page, x, yy);
    m = Math.max(m, r + g + b);
  }
  return m;
};

// Moonlit water near its surface is blue; the empty opening and the stone are not.
const isWater = ([r, , b]) => b - r > 40 && b > 70;

const view = (page) => page.evaluate(() => window.ZarnetLite.view());
const setV = (page, name, value) => page.evaluate(([id, x]) => window.ZarnetLite.kit.set(id, x), [name, value]);
const push = (page, state) => page.evaluate((d) => window.__push(d), state);
const live = (x) => statePush({ x: { live: true, cutL: 900, cutR: 900, lfoL: 0, lfoPh: 0, lfoN: 0, rate: 2, ...x } });

// Fake time: `run(page, ms)` moves the page's clock and animation frames on.
const run = (page, ms) => page.clock.runFor(ms);
// The face draws at most 30 frames a second, not on every display frame:
// wait until it has drawn `n` more, then one display frame (16 ms on the fake
// clock), where a meter may take its turn.
async function frames(page, n = 2) {
  const start = (await view(page)).frames;
  for (let k = 0; k < 10 * n && (await view(page)).frames < start + n; k++) await run(page, 16);
  await run(page, 16);
}

// 1000 x 660 leaves the face at 100 % in a browser; inside the plugin the
// face is fitted to the view, so the designed size gives 100 % there.
async function withFace(opts, fn) {
  const viewport = opts.hosted ? { width: 900, height: 560 } : { width: 1000, height: 660 };
  const f = await openFace(browser, { viewport, clock: true, ...opts });
  try {
    await fn(f);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.context.close();
  }
}

test('the water in both openings stands at the Frequency: 20 Hz at the sill, 20 kHz under the lintel', async () => {
  await withFace({}, async ({ page }) => {
    const v0 = await view(page);
    assert.deepEqual([v0.W, v0.H], [W, H]);
    for (const f of [20, 900, 20000]) {
      await setV(page, 'freq', f);
      await run(page, 350); // the 30 ms glide has long settled
      const v = await view(page);
      const want = levelOf(f);
      for (const side of [0, 1]) {
        assert.ok(Math.abs(v.levels[side] - want) < 0.05, `${f} Hz side ${side}: ${v.levels[side]} vs ${want}`);
        const x = OPEN[side][0] + 3;
        if (f === 20) {
          for (let y = LINTEL + 5; y < SILL - 3; y += 6) {
            assert.ok(!isWater(await pixel(page, x, y)), `no water at ${y} for 20 Hz`);
          }
        } else {
          assert.ok(isWater(await pixel(page, x, Math.max(want, LINTEL + 3) + 5)), `water below ${want}`);
          if (want - 5 > LINTEL + 3) assert.ok(!isWater(await pixel(page, x, want - 5)), `air above ${want}`);
        }
      }
    }
    // 900 Hz stands about 55 % of the way from the sill to the lintel.
    assert.ok(Math.abs((SILL - levelOf(900)) / (SILL - LINTEL) - 0.551) < 0.001);
  });
});

test('inside the plugin each opening follows its channel\'s live cutoff, clamped at both ends', async () => {
  await withFace({ hosted: true }, async ({ page }) => {
    await push(page, statePush({}, true));
    const cases = [
      [100, 10000],
      [5, 40000],       // beyond either end: the sill and the lintel
      [20000, 20]
    ];
    for (const [l, r] of cases) {
      // Two reports 250 ms apart keep the values fresh while the glide settles.
      await push(page, live({ cutL: l, cutR: r }));
      await run(page, 250);
      await push(page, live({ cutL: l, cutR: r }));
      await run(page, 100);
      const v = await view(page);
      assert.ok(v.fresh);
      const want = [levelOf(l), levelOf(r)];
      for (const side of [0, 1]) {
        assert.ok(Math.abs(v.levels[side] - want[side]) < 0.1, `cut ${l}/${r} side ${side}: ${v.levels[side]}`);
        const x = OPEN[side][0] + 3;
        const below = Math.max(want[side], LINTEL + 3) + 5;
        if (below < SILL - 2) assert.ok(isWater(await pixel(page, x, below)), `water at ${below}`);
        if (want[side] - 5 > LINTEL + 3) assert.ok(!isWater(await pixel(page, x, want[side] - 5)));
      }
    }
  });
});

test('with no live report the scene settles at rest 400 ms after the last one', async () => {
  await withFace({ hosted: true }, async ({ page }) => {
    await push(page, statePush({}, true));
    await push(page, live({ cutL: 5000, cutR: 200, lfoL: 1, lfoN: 2, lfoPh: 0.5 }));
    await run(page, 150);
    // A report that is not marked live changes nothing.
    await push(page, statePush({ x: { live: false, cutL: 20, cutR: 20, lfoL: -1 } }));
    let v = await view(page);
    assert.ok(Math.abs(v.levels[0] - levelOf(5000)) < 0.5);
    assert.ok(Math.abs(v.levels[1] - levelOf(200)) < 0.5);
    assert.ok(Math.abs(v.moonY - 52) < 0.5, `moon rides high: ${v.moonY}`);
    assert.equal(v.turn, 2.5);

    await run(page, 650);
    v = await view(page);
    assert.equal(v.fresh, false);
    assert.ok(Math.abs(v.levels[0] - levelOf(900)) < 0.05);
    assert.ok(Math.abs(v.levels[1] - levelOf(900)) < 0.05);
    assert.ok(Math.abs(v.moonY - 78) < 0.05);
    assert.equal(v.turn, 2.5, 'the wheel stops');
  });
});

test('high- and low-water marks show the sweep of the LFO depth', async () => {
  await withFace({}, async ({ page }) => {
    // Samples on the outer faces of both openings, clear of the line between the marks.
    const xs = [OPEN[0][0] - 4, OPEN[0][1] + 4, OPEN[1][0] - 4, OPEN[1][1] + 4];
    const lights = async (y) => Promise.all(xs.map((x) => rowLight(page, x, y)));
    const settle = () => run(page, 120);

    await setV(page, 'freq', 900);
    await setV(page, 'depth', 5);
    await settle();
    const hiMark5 = await lights(LINTEL);            // 900 Hz x 32 is beyond the top
    const loMark5 = await lights(levelOf(900 / 32)); // 28.1 Hz
    const line5 = await rowLight(page, OPEN[0][0] - 7, 200);

    await setV(page, 'depth', 0);                    // both marks on the Frequency mark
    await settle();
    const hiMark0 = await lights(LINTEL);
    const loMark0 = await lights(levelOf(900 / 32));
    const line0 = await rowLight(page, OPEN[0][0] - 7, 200);
    const freqMark = await lights(levelOf(900));

    await setV(page, 'freq', 4000);
    await settle();
    const freqMoved = await lights(levelOf(900));

    for (let i = 0; i < xs.length; i++) {
      assert.ok(hiMark5[i] > hiMark0[i] + 60, `high mark at x ${xs[i]}: ${hiMark5[i]} vs ${hiMark0[i]}`);
      assert.ok(loMark5[i] > loMark0[i] + 60, `low mark at x ${xs[i]}: ${loMark5[i]} vs ${loMark0[i]}`);
      assert.ok(freqMark[i] > freqMoved[i] + 60, `frequency mark at x ${xs[i]}`);
    }
    assert.ok(line5 > line0 + 20, `line between the marks: ${line5} vs ${line0}`);
  });
});

test('the mill wheel turns one eighth of a turn per LFO cycle, and the counter\'s wrap is seamless', async () => {
  await withFace({ hosted: true }, async ({ page }) => {
    await push(page, statePush({}, true));
    const paddleAt = async (deg) => {
      const a = (deg * Math.PI) / 180;
      return (await maxRed(page, WHEEL.x + 28 * Math.cos(a), WHEEL.y + 28 * Math.sin(a))) > 60;
    };
    // [cycles, phase, angles (upper half, clockwise from the right) with a paddle, without]
    const cases = [
      [3, 0.5, [-67.5, -112.5], [-45, -90]],
      [4, 0, [-45, -90, -135], [-67.5, -112.5]],
      [4, 0.5, [-67.5, -112.5], [-45, -90]]
    ];
    for (const [n, ph, on, off] of cases) {
      await push(page, live({ lfoN: n, lfoPh: ph }));
      await frames(page, 2);
      const v = await view(page);
      assert.equal(v.turn, n + ph);
      assert.ok(Math.abs(v.angle - (((n + ph) % 8) * Math.PI) / 4) < 1e-9);
      for (const d of on) assert.ok(await paddleAt(d), `turn ${n + ph}: paddle at ${d}°`);
      for (const d of off) assert.ok(!(await paddleAt(d)), `turn ${n + ph}: no paddle at ${d}°`);
    }

    // The engine's counter wraps from 2^20 - 1 to 0: the wheel moves on by a hair.
    await push(page, live({ lfoN: 1048575, lfoPh: 0.99 }));
    await frames(page, 2);
    const a1 = (await view(page)).angle;
    await push(page, live({ lfoN: 0, lfoPh: 0.01 }));
    await frames(page, 2);
    const a2 = (await view(page)).angle;
    const step = (((a2 - a1) % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
    assert.ok(Math.abs(step - (0.02 * Math.PI) / 4) < 1e-6, `step ${step}`);
  });
});

test('meters show held peaks on a decibel scale and fall about 30 dB per second', async () => {
  await withFace({ hosted: true }, async ({ page }) => {
    const bar = (meter) => page.evaluate((id) => {
      const i = document.querySelector(`#${id} i`);
      return i ? parseFloat(i.style.height) / 100 : 0;
    }, meter);
    const now = () => page.evaluate(() => performance.now());
    // A frame is 33 ms, or about a decibel of fall. The meters take turns to
    // show a frame's peak on the display frames between the scene's, so a
    // meter may show a peak from up to three and a half frames before.
    const FRAMES = 4 * 1.02 / 54;
    // Display frames until the input meter moves: it shows a new peak at once,
    // at its first turn.
    const inMoves = async () => {
      const b0 = await bar('mIn');
      for (let k = 0; k < 12 && (await bar('mIn')) === b0; k++) await run(page, 16);
    };

    await push(page, statePush({}, true));
    await push(page, statePush({ x: { live: false, inPk: 1, outPk: 1 } }));
    await frames(page, 2);
    assert.equal(await bar('mIn'), 0, 'a report that is not live is not taken');

    await push(page, live({ inPk: 0.5, outPk: 0.001 }));
    await inMoves();
    const half = await bar('mIn');
    assert.ok(half <= meterShare(0.5) + 1e-4 && half > meterShare(0.5) - FRAMES, `-6 dB: ${half}`);
    assert.equal(await bar('mOut'), 0, '-60 dB is below the floor');

    const t0 = await now();
    await push(page, live({ inPk: 1, outPk: 'loud' }));
    await inMoves();
    assert.ok((await bar('mIn')) > 1 - FRAMES, 'a full-scale peak fills the meter');
    assert.equal(await page.getAttribute('#mIn', 'aria-valuenow'), '100');
    assert.equal(await bar('mOut'), 0, 'a non-number reads 0');

    await run(page, 1000);
    const h = await bar('mIn');
    const secs = ((await now()) - t0) / 1000;
    const most = meterShare(Math.pow(0.03, secs));
    assert.ok(h >= most - 1e-4 && h < most + FRAMES, `after ${secs.toFixed(3)} s: ${h} vs ${most}`);
    assert.ok(h > 0.4 && h < 0.46, `about 44 % after a second: ${h}`);
  });
});

test('the cycle length under the Note menu follows the tempo, the division and the live rate', async () => {
  await withFace({ hosted: true }, async ({ page }) => {
    await push(page, statePush({}, true));
    // [push, text]
    const cases = [
      [statePush({ bpm: 120, p: { div: 4 } }), '500 ms'],
      [statePush({ bpm: 104, p: { div: 0 } }), '9.23 s'],
      [statePush({ bpm: 0.5, p: { div: 3 } }), '1.15 s'], // a tempo of 1 or less is not taken: still 104
      [statePush({ bpm: 120, p: { div: 6 } }), '167 ms'],
      [live({ rate: 0.5 }), '2.00 s'],
      [statePush({ bpm: 120, p: { div: 7 }, x: { live: true, rate: 0.5, cutL: 900, cutR: 900 } }), '2.00 s']
    ];
    for (const [d, text] of cases) {
      await push(page, d);
      await frames(page, 1);
      assert.equal(await page.textContent('#zCycle'), text);
    }
    // The live rate goes stale; the tempo and division take over again.
    await run(page, 500);
    await frames(page, 1);
    assert.equal(await page.textContent('#zCycle'), '125 ms');
  });
});

test('readouts in the sky: division and cutoff on the left, tempo on the right', async () => {
  await withFace({ hosted: true }, async ({ page }) => {
    await push(page, statePush({ bpm: 128 }, true));
    await frames(page, 2);
    let v = await view(page);
    assert.equal(v.right, '128 BPM');
    assert.equal(v.left, '1/4  ·  900 Hz');
    await push(page, statePush({ bpm: 127.46, p: { div: 5 }, x: { live: true, cutL: 400, cutR: 1600 } }));
    await frames(page, 2);
    v = await view(page);
    assert.equal(v.right, '127.5 BPM');
    assert.equal(v.left, '1/8  ·  800 Hz');
  });
  await withFace({}, async ({ page }) => {
    await frames(page, 2);
    const v = await view(page);
    assert.equal(v.right, '104 BPM · preview');
    assert.equal(await page.textContent('#zCycle'), `${Math.round(60000 / 104)} ms`);
  });
});

test('frequency texts take their unit from the rounded value, on the knob and in the sky', async () => {
  // [value, text]: just under each unit boundary the rounded value decides.
  const cases = [
    [999.4, '999 Hz'], [999.5, '1.00 kHz'], [999.7, '1.00 kHz'], [1000, '1.00 kHz'],
    [9994, '9.99 kHz'], [9995.1, '10.0 kHz'], [9999.8, '10.0 kHz'], [10000, '10.0 kHz'],
    [19999.96, '20.0 kHz'], [20, '20 Hz']
  ];
  await withFace({ hosted: true }, async ({ page }) => {
    await push(page, statePush({}, true));
    for (const [f, text] of cases) {
      // As the plugin's value on the knob, and as a live cutoff in the sky.
      await push(page, statePush({ p: { freq: f }, x: { live: true, cutL: f, cutR: f } }));
      await frames(page, 1);
      assert.equal(await page.textContent('.liteKnob[data-id="freq"] .liteVal'), text, `knob at ${f} Hz`);
      assert.equal((await view(page)).left, `1/4  ·  ${text}`, `sky at ${f} Hz`);
    }
  });
});
