'use strict';
// The preview's sound sources and its stand-in inside the plugin, in Node:
// "velmora.js" and "velmora-audio.js" run on a stand-in window, and the
// sounds are made on a stand-in audio context (buffers only).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { ROOT } = require('./worklet-rig');

function page({ host = null, search = '' } = {}) {
  const ctx = vm.createContext({ setTimeout, URLSearchParams, Promise });
  ctx.window = ctx;
  ctx.location = { search };
  if (host) ctx.BMHost = host;
  for (const f of ['web/shared/velmora.js', 'web/shared/velmora-audio.js']) {
    vm.runInContext(fs.readFileSync(path.join(ROOT, f), 'utf8'), ctx, { filename: f });
  }
  return ctx.Velmora;
}

function audioContext(sampleRate) {
  return {
    sampleRate,
    createBuffer(channels, length, rate) {
      const data = Array.from({ length: channels }, () => new Float32Array(length));
      return { numberOfChannels: channels, length, sampleRate: rate, getChannelData: (c) => data[c] };
    }
  };
}

function peak(buf) {
  let p = 0;
  for (let c = 0; c < buf.numberOfChannels; c++) for (const v of buf.getChannelData(c)) p = Math.max(p, Math.abs(v));
  return p;
}

function rms(x) {
  let s = 0;
  for (const v of x) s += v * v;
  return Math.sqrt(s / x.length);
}

test('the drum loop: two bars at 104 BPM, peaking at 0.7, the same every time', () => {
  const V = page();
  for (const sr of [48000, 44100]) {
    const a = V.sounds.drumLoop(audioContext(sr));
    assert.equal(a.numberOfChannels, 2);
    assert.equal(a.sampleRate, sr);
    assert.equal(a.length, Math.round(8 * 60 / 104 * sr));
    assert.equal(peak(a), Math.fround(0.7));
  }
  assert.equal(V.sounds.drumLoop(audioContext(48000)).length, 221538);
  const a = V.sounds.drumLoop(audioContext(48000)), b = V.sounds.drumLoop(audioContext(48000));
  assert.deepEqual(a.getChannelData(0), b.getChannelData(0), 'its noise comes from a fixed generator');
  assert.notDeepEqual(a.getChannelData(0), a.getChannelData(1), 'the hats and snares are panned');
  // Every beat of the two bars has something playing in it.
  const L = a.getChannelData(0), beat = Math.round(60 / 104 * 48000);
  for (let k = 0; k < 8; k++) assert.ok(rms(L.subarray(k * beat, (k + 1) * beat)) > 0.02, `beat ${k + 1} sounds`);
});

test('pink noise: eight seconds, each channel at -18 dB RMS whatever the draw', () => {
  const V = page();
  for (const sr of [48000, 22050]) {
    for (let k = 0; k < 2; k++) {
      const p = V.sounds.pinkNoise(audioContext(sr));
      assert.equal(p.length, 8 * sr);
      for (let c = 0; c < 2; c++) {
        const db = 20 * Math.log10(rms(p.getChannelData(c)));
        assert.ok(Math.abs(db + 18) < 1e-4, `channel ${c}: ${db} dB`);
      }
      // independent channels
      const Lc = p.getChannelData(0), Rc = p.getChannelData(1);
      let cross = 0;
      for (let i = 0; i < Lc.length; i++) cross += Lc[i] * Rc[i];
      assert.ok(Math.abs(cross / Lc.length) / (rms(Lc) * rms(Rc)) < 0.1);
    }
  }
  // Pink, not white: neighbouring samples are strongly alike.
  const p = V.sounds.pinkNoise(audioContext(48000)).getChannelData(0);
  let lag = 0, zero = 0;
  for (let i = 1; i < p.length; i++) { lag += p[i] * p[i - 1]; zero += p[i] * p[i]; }
  assert.ok(lag / zero > 0.5);
});

test('inside the plugin the preview is inert and only forwards messages', async () => {
  const sent = [];
  const V = page({ host: { active: true, msg: (m) => sent.push(m) } });
  const heard = [], states = [];
  let readyWith = null;
  const P = V.preview({
    code: 'not loaded',
    name: 'velmora-zarnet',
    onReady: (a) => { readyWith = a; },
    onMessage: (d) => heard.push(d)
  });
  assert.equal(P.host, true);
  assert.deepEqual({ ...P.ctx }, { sampleRate: 48000, currentTime: 0, state: 'running' });
  assert.equal(P.node, null);
  assert.equal(P.mon, null);
  assert.equal(P.src, null);
  assert.equal(P.playing, false);
  assert.equal(readyWith, null, 'ready only on a later turn');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(readyWith, P);

  P.post({ type: 'state', state: { freq: 500 } }); // no handler yet: nothing
  P.onState = (s) => states.push(s);
  P.post({ type: 'state', state: { freq: 700 } });
  P.post({ type: 'host', bpm: 99 });
  P.post(null);
  assert.deepEqual(states, [{ freq: 700 }]);
  assert.deepEqual(sent, [{ type: 'host', bpm: 99 }]);
  P.feed({ type: 'meter', inPk: 0.5 });
  assert.deepEqual(heard, [{ type: 'meter', inPk: 0.5 }]);
  for (const op of ['ensure', 'start', 'stop', 'loadFile']) P[op]();
  assert.equal(P.playing, false);
});

test('in a browser nothing is made before the first start', () => {
  const V = page();
  const P = V.preview({ code: '', name: 'velmora-zarnet' });
  assert.equal(P.host, false);
  assert.equal(P.ctx, null);
  assert.equal(P.node, null);
  P.post({ type: 'host', bpm: 100 }); // nowhere to go yet, and no error
  for (const op of ['ensure', 'start', 'stop', 'loadFile', 'post']) assert.equal(typeof P[op], 'function');
  assert.equal(V.hasPreview(), true);
});
