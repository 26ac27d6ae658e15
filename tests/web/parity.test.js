'use strict';
// The browser preview sounds like the plugin: the same test signals and
// settings go through the plugin's engine (the zarnet-render tool, host
// blocks of 128 samples) and through the preview's worklet processor in Node
// (128-sample quanta, the module's text evaluated with the worklet globals),
// and the two outputs must agree sample by sample to within 1e-5, from the
// very first sample: the 83-sample delay, the first quantum, the glides of the
// first block all included. Both outputs are 32-bit samples.
//
// The cases cover every circuit, type, slope and LFO shape, drive, the
// resonance extremes, a free and a synced LFO with the transport playing and
// changing tempo, the envelope follower on the input and on the key, mix,
// output level and bypass, a mono input and three sample rates.

const test = require('node:test');
const assert = require('node:assert/strict');
const files = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { ROOT, workletScope, runQuanta, writeWavFloat, readWavFloat } = require('./worklet-rig');

const RENDER = path.resolve(process.env.ZARNET_RENDER || path.join(ROOT, 'build', 'zarnet-render'));
const MISSING = files.existsSync(RENDER) ? false
  : `${RENDER} is missing: build it with "cmake --build build --target zarnet-render" (make test-web does)`;

const TOLERANCE = 1e-5;
const N = 128;

// ---- test signals -------------------------------------------------------------

function lcg(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2147483648 - 1;
  };
}

function quanta(seconds, fs) { return Math.round(seconds * fs / N) * N; }

const SIGNALS = {
  // white noise at -6 dBFS, independent channels
  noise(fs) {
    const n = quanta(0.5, fs), r = lcg(1), L = new Float32Array(n), R = new Float32Array(n);
    for (let i = 0; i < n; i++) { L[i] = 0.5 * r(); R[i] = 0.5 * r(); }
    return [L, R];
  },
  // a logarithmic sweep from 30 Hz to 18 kHz, the right channel a quarter
  // cycle ahead
  sweep(fs) {
    const n = quanta(0.6, fs), L = new Float32Array(n), R = new Float32Array(n);
    const f0 = 30, f1 = 18000, T = n / fs, k = Math.log(f1 / f0) / T;
    for (let i = 0; i < n; i++) {
      const t = i / fs, ph = 2 * Math.PI * f0 * (Math.exp(k * t) - 1) / k;
      L[i] = 0.7 * Math.sin(ph);
      R[i] = 0.7 * Math.sin(ph + Math.PI / 2);
    }
    return [L, R];
  },
  // a loud naive sawtooth (1.8 peak) that drives the curves hard
  saw(fs) {
    const n = quanta(0.5, fs), L = new Float32Array(n), R = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      L[i] = 1.8 * (2 * ((i * 110 / fs) % 1) - 1);
      R[i] = 1.8 * (2 * ((i * 164.5 / fs) % 1) - 1);
    }
    return [L, R];
  },
  // noise bursts, 40 ms on, 80 ms off: something for the follower
  bursts(fs) {
    const n = quanta(0.5, fs), r = lcg(7), L = new Float32Array(n), R = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      const on = (i / fs) % 0.12 < 0.04 ? 0.8 : 0.02;
      L[i] = on * r();
      R[i] = on * r();
    }
    return [L, R];
  },
  // the key: a 55 Hz tone pulsing four times a second
  key(fs) {
    const n = quanta(0.5, fs), L = new Float32Array(n), R = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      const t = i / fs, env = (t % 0.25) < 0.06 ? 1 : 0;
      L[i] = R[i] = 0.9 * env * Math.sin(2 * Math.PI * 55 * t);
    }
    return [L, R];
  },
  mono(fs) {
    return [SIGNALS.noise(fs)[0]];
  }
};

// ---- settings -----------------------------------------------------------------

// The Lite's settings: the base every case changes.
const BASE = {
  freq: 900, res: 35, drive: 0, depth: 2, rate: 0.25, amount: 0, mix: 100, out: -3, tempo: 120,
  phase: 30, sens: 0, attack: 5, release: 150, circuit: 'clean', type: 'lp', slope: 's24',
  shape: 'sine', div: 'n4', sync: false, key: false, bypass: false
};

const CHOICES = {
  circuit: ['clean', 'ladder', 'bite'],
  type: ['lp', 'hp', 'bp', 'notch', 'peak'],
  slope: ['s12', 's24'],
  shape: ['sine', 'tri', 'up', 'down', 'square', 'sh', 'drift'],
  div: ['b4', 'b2', 'b1', 'n2', 'n4', 'n8', 'n8t', 'n16']
};
const SWITCHES = ['sync', 'key', 'bypass'];

// The renderer's --set arguments for a settings object (choices by index).
function renderArgs(s) {
  const args = [];
  for (const [k, v] of Object.entries(s)) {
    let text;
    if (CHOICES[k]) text = String(CHOICES[k].indexOf(v));
    else if (SWITCHES.includes(k)) text = v ? 'on' : 'off';
    else text = String(v);
    args.push('--set', `${k}=${text}`);
  }
  return args;
}

// The plugin hands its engine 32-bit settings; the preview gets the same numbers.
function previewState(s) {
  const out = {};
  for (const [k, v] of Object.entries(s)) out[k] = typeof v === 'number' ? Math.fround(v) : v;
  return out;
}

const CASES = [
  { name: 'Clean low-pass 12 dB, resonance 0, fast free sine', signal: 'noise', set: { slope: 's12', res: 0, rate: 3, depth: 3 } },
  { name: 'Clean high-pass 24 dB, resonance 100, triangle', signal: 'sweep', set: { type: 'hp', res: 100, shape: 'tri', rate: 5, phase: 90 } },
  { name: 'Clean band-pass 12 dB, saw up', signal: 'noise', set: { type: 'bp', slope: 's12', res: 60, shape: 'up', rate: 7 } },
  { name: 'Clean notch 24 dB, saw down, drive 40', signal: 'saw', set: { type: 'notch', drive: 40, shape: 'down', rate: 4 } },
  { name: 'Clean peak 12 dB, square, drive 100, resonance 100', signal: 'sweep', set: { type: 'peak', slope: 's12', res: 100, drive: 100, shape: 'square', rate: 12 } },
  { name: 'Bite low-pass 24 dB, drive 100, resonance 100, S&H, phase 180', signal: 'saw', set: { circuit: 'bite', drive: 100, res: 100, shape: 'sh', rate: 9, phase: 180 } },
  { name: 'Bite high-pass 12 dB, drive 60, drift', signal: 'saw', set: { circuit: 'bite', type: 'hp', slope: 's12', drive: 60, shape: 'drift', rate: 6 } },
  { name: 'Bite band-pass 24 dB, drive 30', signal: 'noise', set: { circuit: 'bite', type: 'bp', drive: 30, res: 90, rate: 2 } },
  { name: 'Bite notch 12 dB without drive', signal: 'sweep', set: { circuit: 'bite', type: 'notch', slope: 's12', res: 75 } },
  { name: 'Bite peak 24 dB, drive 15', signal: 'saw', set: { circuit: 'bite', type: 'peak', drive: 15, res: 50, shape: 'tri', rate: 1.5 } },
  { name: 'Ladder low-pass 24 dB, resonance 100', signal: 'saw', set: { circuit: 'ladder', res: 100, depth: 1 } },
  { name: 'Ladder high-pass 12 dB, drive 50', signal: 'saw', set: { circuit: 'ladder', type: 'hp', slope: 's12', drive: 50, res: 70 } },
  { name: 'Ladder band-pass 24 dB, resonance 0', signal: 'noise', set: { circuit: 'ladder', type: 'bp', res: 0, shape: 'up', rate: 3 } },
  { name: 'Ladder notch 12 dB, drive 100', signal: 'sweep', set: { circuit: 'ladder', type: 'notch', slope: 's12', drive: 100, res: 40 } },
  { name: 'Ladder peak 12 dB (plain input mixed in), drive 25', signal: 'saw', set: { circuit: 'ladder', type: 'peak', slope: 's12', drive: 25, res: 85, shape: 'square', rate: 2 } },
  { name: 'Ladder peak 24 dB, low cutoff, deep sweep', signal: 'noise', set: { circuit: 'ladder', type: 'peak', freq: 60, depth: 5, res: 95, rate: 1 } },
  {
    name: 'Synced 1/8 T with the transport playing and a tempo change',
    signal: 'sweep', set: { sync: true, div: 'n8t', depth: 3 }, bpm: 120, play: true, tempoChange: [0.3, 90]
  },
  {
    name: 'Synced 1/16 square at 240 BPM, playing',
    signal: 'noise', set: { sync: true, div: 'n16', shape: 'square', depth: 2.5 }, bpm: 240, play: true
  },
  {
    name: 'Synced 1 bar S&H, the host tempo without a transport',
    signal: 'noise', set: { sync: true, div: 'b1', shape: 'sh', depth: 4 }, bpm: 150
  },
  {
    name: 'Synced 1/2 drift at the tempo setting, no host tempo',
    signal: 'saw', set: { sync: true, div: 'n2', shape: 'drift', tempo: 200, depth: 3 }
  },
  {
    name: 'Envelope on the key (side-chain), attack 1 ms, release 80 ms',
    signal: 'noise', side: 'key', set: { key: true, amount: 4, sens: 6, attack: 1, release: 80, depth: 0.5 }
  },
  { name: 'Envelope on the input, downwards', signal: 'bursts', set: { amount: -3, sens: -6, attack: 20, release: 400, depth: 0 } },
  { name: 'Key on without a side-chain: the follower hears the input', signal: 'bursts', set: { key: true, amount: 5, depth: 1 } },
  { name: 'Mix 40 %, output +6 dB', signal: 'sweep', set: { mix: 40, out: 6, res: 90 } },
  { name: 'Mix 0 %: the input, 83 samples late', signal: 'noise', set: { mix: 0, out: 0 } },
  { name: 'Bypass on', signal: 'saw', set: { bypass: true, circuit: 'bite', drive: 80 } },
  { name: 'Mono input', signal: 'mono', set: { res: 80, rate: 4, phase: 90 } },
  { name: '44.1 kHz, Clean band-pass 24 dB', signal: 'sweep', fs: 44100, set: { type: 'bp', res: 95, rate: 3 } },
  { name: '96 kHz, Ladder low-pass 24 dB with drive', signal: 'saw', fs: 96000, set: { circuit: 'ladder', drive: 70, res: 90, freq: 4000 } }
];

// ---- running both -------------------------------------------------------------

let dir;
test.before(() => {
  dir = files.mkdtempSync(path.join(os.tmpdir(), 'zarnet-parity-'));
});
test.after(() => {
  if (dir) files.rmSync(dir, { recursive: true, force: true });
});

const scopes = {};
function processor(fs) {
  if (!scopes[fs]) scopes[fs] = workletScope(fs).registered['velmora-zarnet'];
  return new scopes[fs]({ numberOfInputs: 2, numberOfOutputs: 1, outputChannelCount: [2] });
}

function renderPlugin(c, input, side, fs, tag) {
  const inFile = path.join(dir, `${tag}-in.wav`);
  const outFile = path.join(dir, `${tag}-out.wav`);
  writeWavFloat(inFile, input, fs);
  const args = [inFile, outFile, '--full', '--block', String(N), '--quiet', ...renderArgs(c.settings)];
  if (c.bpm) args.push('--bpm', String(c.bpm));
  if (c.play) args.push('--play');
  if (c.tempoChange) args.push('--tempo-change', `${c.tempoChange[0]}=${c.tempoChange[1]}`);
  if (side) {
    const keyFile = path.join(dir, `${tag}-key.wav`);
    writeWavFloat(keyFile, side, fs);
    args.push('--sidechain', keyFile);
  }
  execFileSync(RENDER, args, { stdio: ['ignore', 'ignore', 'pipe'], timeout: 60000 });
  const out = readWavFloat(outFile);
  assert.equal(out.sampleRate, fs);
  return out.channels;
}

// The host's tempo for a block, as the renderer works it out.
function bpmAt(c, pos, fs) {
  if (!c.bpm) return null;
  return c.tempoChange && pos / fs >= c.tempoChange[0] ? c.tempoChange[1] : c.bpm;
}

function renderPreview(c, input, side, fs) {
  const proc = processor(fs);
  proc.port.deliver({ type: 'state', state: previewState(c.settings) });
  let bpm = null;
  const out = runQuanta(proc, {
    input,
    side,
    channels: input.length,
    before(q, pos) {
      const now = bpmAt(c, pos, fs);
      if (q === 0) {
        const msg = { type: 'host' };
        if (now !== null) msg.bpm = now;
        if (c.play) { msg.playing = true; msg.ppq = 0; }
        proc.port.deliver(msg);
      } else if (now !== bpm) {
        proc.port.deliver({ type: 'host', bpm: now });
      }
      bpm = now;
    }
  });
  assert.equal(proc.faults, 0, 'the preview reported no fault');
  return out;
}

function rms(x) {
  let s = 0;
  for (const v of x) s += v * v;
  return Math.sqrt(s / x.length);
}

CASES.forEach((c, index) => {
  test(`parity: ${c.name}`, { skip: MISSING }, (t) => {
    const fs = c.fs || 48000;
    c.settings = Object.assign({}, BASE, c.set);
    const input = SIGNALS[c.signal](fs);
    const side = c.side ? SIGNALS[c.side](fs) : null;
    const plugin = renderPlugin(c, input, side, fs, `case${index}`);
    const preview = renderPreview(c, input, side, fs);

    assert.equal(plugin.length, input.length, 'channels');
    let worst = 0, where = '';
    for (let ch = 0; ch < input.length; ch++) {
      assert.equal(plugin[ch].length, input[0].length, 'the plugin renders as many samples as it is given');
      assert.ok(rms(plugin[ch]) > 1e-3, 'the plugin made sound');
      for (let i = 0; i < plugin[ch].length; i++) {
        const d = Math.abs(plugin[ch][i] - preview[ch][i]);
        if (!(d <= worst)) {
          worst = d;
          where = `channel ${ch}, sample ${i}: plugin ${plugin[ch][i]}, preview ${preview[ch][i]}`;
        }
      }
    }
    t.diagnostic(`largest difference ${worst.toExponential(2)}`);
    assert.ok(worst <= TOLERANCE, `largest difference ${worst} at ${where}`);
    // Both carry the engine's delay: nothing of the input before sample 83
    // except the dry share, so the start is compared as well as the rest.
    if (c.settings.mix === 0) {
      for (let i = 0; i < 83; i++) assert.equal(preview[0][i], 0);
      for (let i = 83; i < input[0].length; i++) assert.equal(preview[0][i], input[0][i - 83]);
    }
  });
});
