'use strict';
// How soon the browser preview sounds after Play, in headless Chromium with
// fake audio devices, at 44.1, 48 and 96 kHz:
//   - wall: from the click to the first meter message above 0.1 reaching
//     the page (the first Play of a page starts the audio side; a second
//     Play finds it running);
//   - audio: from the quantum in which the processor heard Play to the end
//     of the quantum whose meter message was the first loud one, counted in
//     the audio thread's own frames, so the machine's speed does not enter.
// Prints the median and the worst of each over the runs. The goal for the
// audio figure is 30 ms.
//
//   node bench/preview-start-bench.js [RUNS]     (default 5 per rate)
//   WEB_DIR=<gathered page> picks the page (default build/web).

const path = require('node:path');
const { launch, fileUrl } = require(path.join(__dirname, '..', 'tests', 'web', 'helpers.js'));

const RUNS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 5;
const RATES = [44100, 48000, 96000];

// Inside the audio worklet's scope, ahead of the processor's module: meter
// messages carry the frame of their quantum and the frame at which the
// processor heard Play.
function workletProbe() {
  /* global currentFrame */  // the audio worklet scope's clock, where this runs
  let playFrame = -1;
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (m) {
    if (m && m.type === 'meter') {
      m.probeFrame = currentFrame;
      m.probePlayFrame = playFrame;
    }
    return post.apply(this, arguments);
  };
  const onmessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
  Object.defineProperty(MessagePort.prototype, 'onmessage', {
    get() { return onmessage.get.call(this); },
    set(fn) {
      onmessage.set.call(this, function (e) {
        if (e.data && e.data.type === 'host' && e.data.playing === true) playFrame = currentFrame;
        return fn.call(this, e);
      });
    }
  });
}

// In the page: the probe goes in front of the module, and the page side
// notes when each loud meter message arrives.
function pageProbe(probeSource) {
  /* global AudioWorklet */  // the page's, where this runs
  // lastPlay: the frame of the Play already measured, whose late meters a
  // later Play must not count.
  window.__probe = { loud: null, lastPlay: -1 };
  const addModule = AudioWorklet.prototype.addModule;
  AudioWorklet.prototype.addModule = function (url) {
    const prefix = 'data:application/javascript;charset=utf-8,';
    if (typeof url === 'string' && url.startsWith(prefix)) {
      url = prefix + encodeURIComponent('(' + probeSource + ')();\n' + decodeURIComponent(url.slice(prefix.length)));
    }
    return addModule.call(this, url);
  };
  const Node = window.AudioWorkletNode;
  window.AudioWorkletNode = class extends Node {
    constructor(...args) {
      super(...args);
      this.port.addEventListener('message', (e) => {
        const m = e.data;
        const p = window.__probe;
        if (p.loud || !m || m.type !== 'meter' || m.probePlayFrame <= p.lastPlay || !(m.inPk > 0.1)) return;
        p.lastPlay = m.probePlayFrame;
        p.loud = { at: performance.now(), frames: m.probeFrame + 128 - m.probePlayFrame, rate: this.context.sampleRate };
      });
    }
  };
}

async function playOnce(page) {
  await page.evaluate(() => { window.__probe.loud = null; });
  const clicked = await page.evaluate(() => {
    const t = performance.now();
    const play = document.getElementById('play');
    play.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    play.click();
    return t;
  });
  await page.waitForFunction(() => window.__probe.loud !== null, null, { timeout: 20000 });
  const loud = await page.evaluate(() => window.__probe.loud);
  return { wall: loud.at - clicked, audio: loud.frames / loud.rate * 1000 };
}

function summary(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms, worst ${s[s.length - 1].toFixed(1)} ms`;
}

async function main() {
  const browser = await launch([
    '--autoplay-policy=no-user-gesture-required',
    '--disable-audio-output',
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream'
  ]);
  try {
    for (const rate of RATES) {
      const first = { wall: [], audio: [] }, again = { wall: [], audio: [] };
      for (let run = 0; run < RUNS; run++) {
        const context = await browser.newContext({ viewport: { width: 1000, height: 660 } });
        await context.addInitScript(`(${pageProbe})(${JSON.stringify(String(workletProbe))})`);
        const page = await context.newPage();
        await page.goto(`${fileUrl()}?rate=${rate}`);
        await page.waitForFunction(() => window.ZarnetLite && !window.ZarnetLite.view().suspended);
        const a = await playOnce(page);
        first.wall.push(a.wall);
        first.audio.push(a.audio);
        await page.click('#play');  // stop
        await page.waitForFunction(() => document.getElementById('play').textContent === 'Play');
        const b = await playOnce(page);
        again.wall.push(b.wall);
        again.audio.push(b.audio);
        await context.close();
      }
      console.log(`${rate / 1000} kHz  first Play: wall ${summary(first.wall)}; audio ${summary(first.audio)}`);
      console.log(`${' '.repeat(String(rate / 1000).length)}      Play again: wall ${summary(again.wall)}; audio ${summary(again.audio)}`);
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
