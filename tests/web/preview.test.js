'use strict';
// The browser preview on the real page in headless Chromium: audio may start
// without a gesture (a launch flag) and the audio devices are fake. Play
// starts the drum loop through the worklet processor, its meter messages move
// the scene, the sound menu and a chosen file change the sound, the status
// line says what is happening, and "?rate=96000" runs it all at 96 kHz.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, fileUrl } = require('./helpers');

const PREVIEW_ARGS = [
  '--autoplay-policy=no-user-gesture-required',
  '--disable-audio-output',
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream'
];

let browser;
test.before(async () => { browser = await launch(PREVIEW_ARGS); });
test.after(async () => { if (browser) await browser.close(); });

// Records what the page posts to the processor and what it hears back.
function recordPorts() {
  window.__posted = [];
  window.__heard = [];
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (m) {
    try { window.__posted.push(JSON.parse(JSON.stringify(m))); } catch (e) { /* not ours */ }
    return post.apply(this, arguments);
  };
  const Node = window.AudioWorkletNode;
  if (Node) {
    window.AudioWorkletNode = class extends Node {
      constructor(...args) {
        super(...args);
        window.__node = this;
        this.port.addEventListener('message', (e) => window.__heard.push(e.data));
      }
    };
  }
}

async function openPreview(url) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 660 } });
  await context.addInitScript(recordPorts);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  await page.goto(url || fileUrl());
  await page.waitForFunction(() => window.ZarnetLite && !window.ZarnetLite.view().suspended);
  return { context, page, problems };
}

const LITE = {
  freq: 900, res: 35, drive: 0, depth: 2, rate: 0.25, amount: 0, mix: 100, out: -3, tempo: 104,
  phase: 30, sens: 0, attack: 5, release: 150, circuit: 'clean', type: 'lp', slope: 's24',
  shape: 'sine', div: 'n4', sync: true, key: false, bypass: false
};

const status = (page) => page.textContent('#liteStatus');
const meters = (page) => page.evaluate(() => window.__heard.filter((m) => m && m.type === 'meter'));
const posted = (page) => page.evaluate(() => window.__posted);

// Waits for the first meter message whose values all exceed the given ones
// (e.g. { inPk: 0.1 }: the first loud one): the loop's first sound comes when
// it comes, on a fast machine or a busy one.
async function waitMeter(page, above) {
  await page.waitForFunction(
    (least) => window.__heard.some((m) => m && m.type === 'meter' && Object.keys(least).every((k) => m[k] > least[k])),
    above, { timeout: 15000 });
}

async function waitStatus(page, re) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('liteStatus').textContent), re.source, { timeout: 15000 });
}

function kHz(rate) { return `${(rate / 1000).toFixed(1)} kHz`; }

test('Play starts the drum loop through the processor; its meters move the scene', async () => {
  const { context, page, problems } = await openPreview();
  try {
    assert.equal(await status(page), 'Preview · loop at 104 BPM');
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.ctx), null, 'no audio before Play');
    await page.click('#play');
    await waitStatus(page, /^Drum loop · /);
    const rate = await page.evaluate(() => window.ZarnetLite.preview.ctx.sampleRate);
    assert.equal(await status(page), `Drum loop · ${kHz(rate)}`);
    assert.equal(await page.textContent('#play'), 'Stop');
    assert.equal(await page.evaluate(() => document.getElementById('play').classList.contains('on')), true);

    // The face's settings (the Lite's), the tempo, and the song starting at bar 1.
    let p = await posted(page);
    const state = p.findIndex((m) => m.type === 'state');
    assert.deepEqual(p[state], { type: 'state', state: LITE });
    assert.deepEqual(p[state + 1], { type: 'host', bpm: 104 });
    assert.deepEqual(p[p.length - 1], { type: 'host', playing: true, ppq: 0 });

    await waitMeter(page, { inPk: 0.3, outPk: 0.05 });
    const m = await meters(page);
    for (const x of m) {
      assert.equal(x.latency, 83);
      assert.equal(x.span, 512, 'one message per 512 samples');
      assert.ok(x.cutL >= 900 / 4.01 && x.cutL <= 900 * 4.01, `cutoff ${x.cutL} within the sweep`);
    }
    assert.ok(Math.max(...m.map((x) => x.inPk)) > 0.3, 'the loop reaches the processor');
    assert.ok(Math.max(...m.map((x) => x.outPk)) > 0.05, 'and comes out');
    assert.ok(Math.abs(m[m.length - 1].rate - 104 / 60) < 1e-4, 'a quarter note at 104 BPM');

    // The water follows the live cutoffs: over an LFO cycle (577 ms) it rises and falls.
    // The water level of every frame the face draws, until the live reports
    // have come through a whole cycle of the LFO (the wheel's turn counts
    // the cycles; the counter wraps at a multiple of eight).
    await page.evaluate(() => { window.__tide = { levels: [], frame: -1, turn: null, cycles: 0 }; });
    await page.waitForFunction(() => {
      const s = window.__tide, v = window.ZarnetLite.view();
      if (v.frames !== s.frame) { s.frame = v.frames; s.levels.push(v.levels[0]); }
      if (s.turn !== null) s.cycles += ((v.turn - s.turn) % 8 + 8) % 8;
      s.turn = v.turn;
      return s.cycles >= 1;
    }, null, { polling: 'raf', timeout: 15000 });
    const levels = await page.evaluate(() => window.__tide.levels);
    const view = await page.evaluate(() => window.ZarnetLite.view());
    assert.equal(view.fresh, true);
    const g = await page.evaluate(() => {
      const Z = window.ZarnetLite, v = Z.view(), geo = Z.geometry(v.W, v.H);
      return { hi: Z.levelY(geo, 900 * 4.01), lo: Z.levelY(geo, 900 / 4.01), rest: Z.levelY(geo, 900) };
    });
    assert.ok(Math.max(...levels) - Math.min(...levels) > 10, `the water moves: ${levels.map(Math.round)}`);
    for (const y of levels) assert.ok(y >= g.hi - 1 && y <= g.lo + 1, `level ${y} within the LFO's sweep`);

    // A change on the face goes to the processor at once.
    await page.evaluate(() => window.ZarnetLite.kit.set('div', 7));
    await page.click('#litePower');
    p = await posted(page);
    assert.deepEqual(p.slice(-2), [{ type: 'state', state: { ...LITE, div: 'n16', bypass: true } }, { type: 'host', bpm: 104 }]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('pink noise restarts the sound; Stop stops it', async () => {
  const { context, page, problems } = await openPreview();
  try {
    await page.click('#play');
    await waitStatus(page, /^Drum loop · /);
    await page.evaluate(() => { window.__first = window.ZarnetLite.preview.src; window.__posted.length = 0; });
    await page.selectOption('#source', 'pink');
    await waitStatus(page, /^Pink noise · /);
    const rate = await page.evaluate(() => window.ZarnetLite.preview.ctx.sampleRate);
    assert.equal(await status(page), `Pink noise · ${kHz(rate)}`);
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.src !== window.__first && window.ZarnetLite.preview.playing), true);
    assert.deepEqual(await posted(page), [{ type: 'host', playing: false }, { type: 'host', playing: true, ppq: 0 }]);
    await page.evaluate(() => { window.__heard.length = 0; });
    await waitMeter(page, { inPk: 0.2 });
    const pk = Math.max(...(await meters(page)).map((x) => x.inPk));
    assert.ok(pk > 0.2 && pk < 1, `pink noise peaks at ${pk}`);

    await page.click('#play');
    assert.equal(await status(page), 'Audio idle');
    assert.equal(await page.textContent('#play'), 'Play');
    assert.equal(await page.evaluate(() => document.getElementById('play').classList.contains('on')), false);
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.playing), false);
    assert.deepEqual((await posted(page)).pop(), { type: 'host', playing: false });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// A small 16-bit WAV: a 440 Hz tone at half scale.
function toneWav(seconds = 0.5, rate = 44100) {
  const n = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0, 'ascii');
  b.writeUInt32LE(36 + 2 * n, 4);
  b.write('WAVEfmt ', 8, 'ascii');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(2 * rate, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36, 'ascii');
  b.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(16384 * Math.sin(2 * Math.PI * 440 * i / rate)), 44 + 2 * i);
  return b;
}

test('a chosen audio file plays; a file that is not audio says so and changes nothing', async () => {
  const { context, page, problems } = await openPreview();
  try {
    // Play with "Audio file…" chosen and nothing loaded opens the file chooser.
    await page.evaluate(() => { document.getElementById('source').value = 'file'; });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser', { timeout: 15000 }), page.click('#play')]);
    assert.ok(chooser);
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.playing), false);

    await page.setInputFiles('.liteFoot input[type=file]', { name: 'tone.wav', mimeType: 'audio/wav', buffer: toneWav() });
    await waitStatus(page, /^tone\.wav · /);
    const rate = await page.evaluate(() => window.ZarnetLite.preview.ctx.sampleRate);
    assert.equal(await status(page), `tone.wav · ${kHz(rate)}`);
    assert.equal(await page.inputValue('#source'), 'file');
    assert.equal(await page.inputValue('.liteFoot input[type=file]'), '', 'the file input is cleared for the next choice');
    await page.evaluate(() => { window.__heard.length = 0; });
    await waitMeter(page, { inPk: 0.45 });
    const pk = (await meters(page)).map((x) => x.inPk);
    assert.ok(pk.some((v) => v > 0.45 && v < 0.52), `the tone's peaks (0.5): ${pk.slice(-5)}`);

    await page.setInputFiles('.liteFoot input[type=file]', { name: 'notes.wav', mimeType: 'audio/wav', buffer: Buffer.from('these are not samples') });
    await waitStatus(page, /could not be read/);
    assert.equal(await status(page), 'That file could not be read as audio');
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.playing && window.ZarnetLite.preview.fileName), 'tone.wav', 'still playing the tone');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the live input mutes the monitor first; a refused input says why', async () => {
  const { context, page, problems } = await openPreview();
  try {
    // This face offers no live input, but the preview does: add it to the menu.
    await page.evaluate(() => {
      const o = document.createElement('option');
      o.value = 'input';
      o.textContent = 'Live input';
      document.getElementById('source').appendChild(o);
      document.getElementById('source').value = 'input';
      document.querySelector('.liteFoot .mon').value = '0';
    });
    await page.click('#play');
    await waitStatus(page, /^Live input/);
    const rate = await page.evaluate(() => window.ZarnetLite.preview.ctx.sampleRate);
    assert.equal(await status(page), `Live input · monitor muted · ${kHz(rate)}`);
    assert.equal(await page.inputValue('.liteFoot .mon'), '-60');
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.mon.gain.value), 0);
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.stream.getAudioTracks()[0].readyState), 'live');

    await page.click('#play');
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.stream), null, 'the microphone is let go');
    await page.evaluate(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new Error('no microphone here'));
    });
    await page.click('#play');
    await waitStatus(page, /^Audio could not start/);
    assert.equal(await status(page), 'Audio could not start: no microphone here');
    assert.equal(await page.textContent('#play'), 'Play');
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.playing), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('"?rate=96000" runs the preview at 96 kHz; a rate of 5000 is ignored', async () => {
  for (const [query, want] of [['96000', 96000], ['5000', null]]) {
    const { context, page, problems } = await openPreview(`${fileUrl()}?rate=${query}`);
    try {
      await page.click('#play');
      await waitStatus(page, /^Drum loop · /);
      const rate = await page.evaluate(() => window.ZarnetLite.preview.ctx.sampleRate);
      if (want) assert.equal(rate, want);
      else assert.notEqual(rate, 5000);
      assert.equal(await status(page), `Drum loop · ${kHz(rate)}`);
      await waitMeter(page, { inPk: 0.1 });
      const m = await meters(page);
      assert.ok(m.every((x) => x.latency === 83));
      assert.ok(Math.max(...m.map((x) => x.inPk)) > 0.1);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

// The scene's pixels in a square of CSS pixels, read from a copy of the canvas.
const scenePixels = (page, square) => page.evaluate(([x, y, w, h]) => {
  const c = document.getElementById('scene');
  const r = window.ZarnetLite.view().res;
  const copy = document.createElement('canvas');
  copy.width = c.width;
  copy.height = c.height;
  const g = copy.getContext('2d', { willReadFrequently: true });
  g.drawImage(c, 0, 0);
  return Array.from(g.getImageData(Math.floor(x * r), Math.floor(y * r), Math.round(w * r), Math.round(h * r)).data);
}, square);

test('after Stop the scene settles at rest and stays still, as with no sound', async () => {
  const { context, page, problems } = await openPreview();
  try {
    // Parts of the scene that move only with the sound: the moon riding on
    // the tide, and the mill wheel right of the dam (860 x 302 scene).
    const MOON = [120, 30, 80, 100];
    const WHEEL = [620, 214, 92, 60];
    const rest = () => page.evaluate(() => {
      const Z = window.ZarnetLite, v = Z.view();
      return { v, level: Z.levelY(Z.geometry(v.W, v.H), Z.kit.v.freq) };
    });
    const bars = () => page.$$eval('.liteMeter i', (is) => is.map((i) => parseFloat(i.style.height)));

    await page.click('#play');
    await waitStatus(page, /^Drum loop · /);
    await waitMeter(page, { inPk: 0.1 });
    // The wheel as the face last drew it, then a later report from the
    // processor and a frame drawn after it: the wheel must have moved on.
    const turning = await page.evaluate(() => {
      window.__later = { heard: window.__heard.length, frame: null };
      return window.ZarnetLite.view().turn;
    });
    await page.waitForFunction(() => {
      const s = window.__later, frames = window.ZarnetLite.view().frames;
      if (s.frame === null && window.__heard.slice(s.heard).some((m) => m && m.type === 'meter')) s.frame = frames;
      return s.frame !== null && frames > s.frame;
    }, null, { polling: 'raf', timeout: 15000 });
    assert.notEqual((await rest()).v.turn, turning, 'the wheel turns while the loop plays');

    await page.click('#play');
    assert.equal(await status(page), 'Audio idle');
    // 400 ms until the last live values are stale, then the 30 ms glides and
    // the held peaks falling below the meters' floor (-54 dBFS). Once the
    // water and the tide are within a billionth of rest, far below anything
    // the canvas can show, every frame from then on draws the same picture.
    await page.waitForFunction(() => {
      const Z = window.ZarnetLite, v = Z.view(), level = Z.levelY(Z.geometry(v.W, v.H), Z.kit.v.freq);
      const floor = Math.pow(10, -54 / 20);
      return !v.fresh && v.levels.every((y) => Math.abs(y - level) < 1e-9) && Math.abs(v.tide) < 1e-9 &&
        v.inPk < floor && v.outPk < floor;
    }, null, { polling: 'raf', timeout: 15000 });
    const first = await rest();
    const moon = await scenePixels(page, MOON);
    const wheel = await scenePixels(page, WHEEL);
    // Still after a third of a second of the face's own frames (it draws 30
    // a second, and its water's surface keeps it drawing).
    await page.waitForFunction((from) => window.ZarnetLite.view().frames >= from + 10, first.v.frames,
      { polling: 'raf', timeout: 15000 });
    const then = await rest();

    for (const { v, level } of [first, then]) {
      assert.equal(v.fresh, false, 'no live values after Stop');
      for (const y of v.levels) assert.ok(Math.abs(y - level) < 0.01, `water at ${y}, rest at ${level}`);
      assert.ok(Math.abs(v.tide) < 1e-3, `tide ${v.tide}`);
    }
    assert.equal(then.v.turn, first.v.turn, 'the wheel has stopped');
    assert.deepEqual(await scenePixels(page, MOON), moon, 'the moon stands still');
    assert.deepEqual(await scenePixels(page, WHEEL), wheel, 'the wheel stands still');
    assert.deepEqual(await bars(), [0, 0], 'both meters have fallen empty');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the Play button looks pressed while the sound plays, like the other pressed buttons', async () => {
  const { context, page, problems } = await openPreview();
  try {
    // The look a state settles on: running transitions are taken to their end.
    const look = (selector) => page.evaluate((sel) => {
      const el = document.querySelector(sel);
      el.getAnimations().forEach((a) => a.finish());
      const s = getComputedStyle(el);
      return { background: s.backgroundImage, color: s.color, border: s.borderTopColor };
    }, selector);
    // The on/off button stands pressed ("On"); the sound menu never does.
    const pressed = await look('#litePower');
    const plain = await look('#source');
    assert.notDeepEqual(pressed, plain);
    assert.deepEqual(await look('#play'), plain, 'Play, idle');
    await page.click('#play');
    await waitStatus(page, /^Drum loop · /);
    await page.mouse.click(500, 200); // the focus elsewhere: the look is the state's alone
    assert.deepEqual(await look('#play'), pressed, 'Stop, playing');
    await page.click('#play');
    await page.mouse.click(500, 200);
    assert.deepEqual(await look('#play'), plain, 'Play, stopped again');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a cancelled file chooser returns the sound menu to the sound that plays, or to the one chosen before', async () => {
  const { context, page, problems } = await openPreview();
  try {
    // Choosing "Audio file…" opens the chooser; the user cancels it.
    const chooseFileThenCancel = async () => {
      const [chooser] = await Promise.all([page.waitForEvent('filechooser', { timeout: 15000 }), page.selectOption('#source', 'file')]);
      assert.ok(chooser);
      await page.evaluate(() => document.querySelector('.liteFoot input[type=file]').dispatchEvent(new Event('cancel')));
    };

    // Nothing plays: back to the sound chosen before.
    await page.selectOption('#source', 'pink');
    await chooseFileThenCancel();
    assert.equal(await page.inputValue('#source'), 'pink');

    // The drum loop plays: back to it, and it plays on.
    await page.selectOption('#source', 'loop');
    await page.click('#play');
    await waitStatus(page, /^Drum loop · /);
    await chooseFileThenCancel();
    assert.equal(await page.inputValue('#source'), 'loop');
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.playing), true);
    assert.equal(await status(page), `Drum loop · ${kHz(await page.evaluate(() => window.ZarnetLite.preview.ctx.sampleRate))}`);

    // A file that cannot be read leaves the menu on the sound that plays, too.
    const [chooser] = await Promise.all([page.waitForEvent('filechooser', { timeout: 15000 }), page.selectOption('#source', 'file')]);
    await chooser.setFiles({ name: 'notes.wav', mimeType: 'audio/wav', buffer: Buffer.from('these are not samples') });
    await waitStatus(page, /could not be read/);
    assert.equal(await page.inputValue('#source'), 'loop');
    assert.equal(await page.evaluate(() => window.ZarnetLite.preview.playing), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
