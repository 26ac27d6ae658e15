'use strict';
// The preview engine's pieces in Node: the maths object's formulas, the
// oversamplers and the antiderivative table, the song lock, and the filter
// engine's behaviour where the parity test cannot reach it (settings that
// change while the sound runs, the song taking over a free LFO, the report).

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageFunctions, workletScope, runQuanta } = require('./worklet-rig');

const M = pageFunctions().velmoraZarnetMath();
const scope = workletScope(48000, 'expose("B", velmoraWorkletBase());');
const B = scope.exposed.B;
const Zarnet = scope.registered['velmora-zarnet'];

function close(actual, expected, tol, what) {
  assert.ok(Math.abs(actual - expected) <= tol, `${what || 'value'}: ${actual} is not within ${tol} of ${expected}`);
}

// An independent 64-bit rendering of the cycle hash (MurmurHash3's 32-bit
// finaliser after a golden-ratio offset).
function hashRef(c) {
  const M32 = 0xffffffffn;
  let h = (BigInt(c) + 0x9e3779b9n) & M32;
  h ^= h >> 16n;
  h = (h * 0x85ebca6bn) & M32;
  h ^= h >> 13n;
  h = (h * 0xc2b2ae35n) & M32;
  h ^= h >> 16n;
  return Number(h) / 2147483648 - 1;
}

// ---- the maths object ---------------------------------------------------------

test('response: -3 dB and +32 dB at the cutoff, unity band-pass, the Ladder\'s bass', () => {
  for (const fs of [44100, 48000, 96000]) {
    for (const fc of [100, 1000, 8000]) {
      close(M.response('clean', 'lp', 's12', 0, fc, fc, fs), Math.SQRT1_2, 1e-12, `12 dB at ${fc} Hz, ${fs}`);
      close(M.response('clean', 'lp', 's24', 0, fc, fc, fs), Math.SQRT1_2, 1e-12, `24 dB at ${fc} Hz, ${fs}`);
      close(M.response('clean', 'lp', 's12', 100, fc, fc, fs), 40, 1e-9, `resonance 100 at ${fc} Hz`);
      close(M.response('bite', 'lp', 's24', 100, fc, fc, fs), 40, 1e-9, 'Bite is Clean for a quiet sound');
      for (const res of [0, 35, 100]) {
        close(M.response('clean', 'bp', 's12', res, fc, fc, fs), 1, 1e-12, `band-pass at resonance ${res}`);
      }
    }
  }
  const bass = M.response('ladder', 'lp', 's24', 100, 5, 5000, 48000);
  close(bass, Math.sqrt(4.9) / 4.9, 1e-4, 'Ladder low-pass bass at resonance 100');
  close(M.response('ladder', 'lp', 's24', 0, 5, 5000, 48000), 1, 1e-4, 'Ladder bass at resonance 0');
  // High-pass: nothing of the bass, all of the treble; notch: nothing at the cutoff.
  assert.ok(M.response('clean', 'hp', 's24', 0, 20, 2000, 48000) < 1e-3);
  close(M.response('clean', 'hp', 's12', 0, 20000, 200, 48000), 1, 1e-3, 'high-pass treble');
  assert.ok(M.response('clean', 'notch', 's12', 50, 1000, 1000, 48000) < 1e-12);
  assert.ok(M.response('ladder', 'notch', 's24', 50, 1000, 1000, 48000) < 0.1);
});

test('the cutoff is limited to 16 Hz ... min(21 kHz, 0.475 fs)', () => {
  assert.equal(M.topHz(48000), 21000);
  assert.equal(M.topHz(32000), 15200);
  assert.equal(M.clampHz(5, 48000), 16);
  assert.equal(M.clampHz(30000, 32000), 15200);
  assert.equal(M.clampHz(440, 48000), 440);
  // The response holds still beyond the top cutoff.
  assert.equal(M.response('clean', 'lp', 's12', 30, 1000, 30000, 32000), M.response('clean', 'lp', 's12', 30, 1000, 15200, 32000));
});

test('resonance, damping, feedback, make-up and drive formulas', () => {
  close(M.qOf(0), Math.SQRT1_2, 1e-15);
  close(M.qOf(100), 40, 1e-12);
  close(M.dampOf(0, 's12'), Math.SQRT2, 1e-15);
  close(M.dampOf(100, 's12'), 0.025, 1e-15);
  close(M.dampOf(100, 's24'), 1 / Math.sqrt(40), 1e-15);
  close(M.ladderK(100), 3.9, 1e-15);
  close(M.ladderK(50), 3.9 * 0.75, 1e-15);
  assert.equal(M.ladderK(0), 0);
  close(M.ladderMakeup(100, 'lp'), Math.sqrt(4.9), 1e-12);
  close(M.ladderMakeup(100, 'notch'), Math.pow(4.9, 0.25), 1e-12);
  assert.equal(M.ladderMakeup(100, 'hp'), 1);
  assert.equal(M.ladderMakeup(100, 'nonsense'), 1);
  assert.equal(M.driveK(100), 4);
  close(M.driveGain('clean', 100), Math.sqrt(17), 1e-12);
  close(M.driveGain('ladder', 50), Math.sqrt(5), 1e-12);
  close(M.driveGain('bite', 100), Math.pow(257, 0.25), 1e-12);
  assert.equal(M.driveGain('clean', 0), 1);
});

test('rateOf, edgeOf and sweep', () => {
  assert.equal(M.rateOf({ sync: true, tempo: 120, div: 'b1', rate: 3 }), 0.5);
  assert.equal(M.rateOf({ sync: true, tempo: 120, div: 'n16', rate: 3 }), 8);
  close(M.rateOf({ sync: true, tempo: 90, div: 'n8t', rate: 3 }), 4.5, 1e-12);
  assert.equal(M.rateOf({ sync: true, tempo: 120, div: 'zz', rate: 3 }), 2, 'an unknown division counts as 1/4');
  assert.equal(M.rateOf({ sync: false, tempo: 120, div: 'b1', rate: 3 }), 3);
  close(M.edgeOf(10), 0.02, 1e-15);
  assert.equal(M.edgeOf(500), 0.25);
  assert.equal(M.edgeOf(0), 0);
  assert.deepEqual([...M.sweep({ depth: 2, amount: -3 })], [-5, 2]);
  assert.deepEqual([...M.sweep({ depth: 1, amount: 2.5 })], [-1, 3.5]);
  assert.deepEqual([...M.sweep({ depth: 0, amount: 1 })], [0, 1]);
});

test('hash: the 32-bit finaliser, -1 <= level < 1', () => {
  for (const c of [0, 1, 2, 3, 77, 4095, 65536, 1048575, 123456, 999999]) {
    assert.equal(M.hash(c), hashRef(c), `cycle ${c}`);
    assert.ok(M.hash(c) >= -1 && M.hash(c) < 1);
  }
  assert.notEqual(M.hash(10), M.hash(11));
});

test('the seven LFO shapes', () => {
  const w = 0.02, c = 5;
  const h = (k) => hashRef(k);
  const cases = [
    ['sine', 0.25, 1], ['sine', 0.75, -1], ['sine', 0, 0],
    ['tri', 0, 0], ['tri', 0.25, 1], ['tri', 0.5, 0], ['tri', 0.75, -1],
    ['up', 0, -1], ['up', 0.49, 0], ['up', 0.98, 1], ['up', 0.99, 0],
    ['down', 0, 1], ['down', 0.49, 0], ['down', 0.98, -1], ['down', 0.99, 0],
    ['square', 0, -1], ['square', 0.01, 0], ['square', 0.3, 1], ['square', 0.51, 0], ['square', 0.9, -1],
    ['sh', 0, h(4)], ['sh', 0.01, (h(4) + h(5)) / 2], ['sh', 0.5, h(5)],
    ['drift', 0, h(5)], ['drift', 0.5, (h(5) + h(6)) / 2]
  ];
  for (const [shape, p, want] of cases) {
    const si = M.SHAPE_KEYS.indexOf(shape);
    close(M.lfo(si, p, c, w), want, 1e-12, `${shape} at ${p}`);
  }
  // Cycle numbers wrap at 2^20: the random shapes join up across the wrap.
  close(M.lfo(6, 0.999999, 1048575, w), h(0), 1e-5, 'drift into cycle 0');
  close(M.lfo(5, 0, 0, w), h(1048575), 1e-12, 'S&H out of the last cycle');
  assert.deepEqual([...M.SHAPE_KEYS], ['sine', 'tri', 'up', 'down', 'square', 'sh', 'drift']);
  assert.deepEqual(Object.values(M.DIVS).map((d) => d.beats), [16, 8, 4, 2, 1, 0.5, 1 / 3, 0.25]);
});

// ---- oversamplers and the antiderivative ------------------------------------------

test('half-band designs: one side sums to 0.25, the first taps as designed', () => {
  const os = new B.Oversampler(), more = new B.OversamplerMore();
  const sets = [
    [os.hb, 36, [0.318003943057, -0.105187255494, 0.0621456536445]],
    [os.hb2, 8, [0.310631694929, -0.0850286560562, 0.0340816900082]],
    [more.hb3, 6, [0.305841469213, -0.0736903422233, 0.0224461583471]]
  ];
  for (const [c, len, first] of sets) {
    assert.equal(c.length, len);
    close(c.reduce((a, b) => a + b, 0), 0.25, 1e-15, 'sum');
    first.forEach((v, i) => close(c[i], v, 1e-12, `tap ${i}`));
  }
});

test('oversampling: 80 and 83 samples of delay, unity at 0 Hz, phases in time order', () => {
  const ident = (v) => v;
  for (const [nested, delay] of [[false, B.OS_LATENCY], [true, B.OS_LATENCY + B.OS_MORE_LATENCY]]) {
    const os = new B.Oversampler(), more = new B.OversamplerMore();
    const fn = nested ? (v) => more.step(v, ident) : ident;
    let best = 0, at = -1;
    for (let i = 0; i < 200; i++) {
      const y = os.step(i === 0 ? 1 : 0, fn);
      if (Math.abs(y) > best) { best = Math.abs(y); at = i; }
    }
    assert.equal(at, delay);
    close(best, 0.984, 0.01, 'impulse peak');
    os.reset();
    more.reset();
    let y = 0;
    for (let i = 0; i < 400; i++) y = os.step(1, fn);
    close(y, 1, 1e-9, 'a constant comes out as itself');
  }
  assert.equal(B.OS_LATENCY, 80);
  assert.equal(B.OS_MORE_LATENCY, 3);

  const os = new B.Oversampler(), more = new B.OversamplerMore(), seen = [];
  os.step(0.5, (v, p) => more.step(v, (u, q) => { seen.push(`${p}.${q}`); return u; }));
  assert.deepEqual(seen, ['0.0', '0.1', '1.0', '1.1', '2.0', '2.1', '3.0', '3.1']);
});

test('the paired and block forms give the same bits as step(), and a reset gives silence', () => {
  const n = 128, quanta = 600; // long enough for the counters to wrap at 65536
  const src = [new Float64Array(n * quanta), new Float64Array(n * quanta)];
  let s = 3;
  for (let i = 0; i < n * quanta; i++) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    src[0][i] = s / 4294967296 - 0.5;
    src[1][i] = Math.sin(i * 0.01);
  }
  const f = (v) => Math.tanh(3 * v);
  // reference: step() with a curve at eight times
  const ref = [new Float64Array(n * quanta), new Float64Array(n * quanta)];
  for (let c = 0; c < 2; c++) {
    const os = new B.Oversampler(), more = new B.OversamplerMore();
    for (let i = 0; i < n * quanta; i++) ref[c][i] = os.step(src[c][i], (v) => more.step(v, f));
  }
  // blocks: both channels up, the curve over every 8x sample, both down
  const os = [new B.Oversampler(), new B.Oversampler()], more = [new B.OversamplerMore(), new B.OversamplerMore()];
  const b4 = [new Float64Array(4 * n), new Float64Array(4 * n)], b8 = [new Float64Array(8 * n), new Float64Array(8 * n)];
  const out = [new Float64Array(n), new Float64Array(n)];
  for (let q = 0; q < quanta; q++) {
    const at = q * n;
    os[0].upPair(os[1], src[0].subarray(at, at + n), src[1].subarray(at, at + n), n, b4[0], b4[1]);
    more[0].upPair(more[1], b4[0], b4[1], 4 * n, b8[0], b8[1]);
    for (let c = 0; c < 2; c++) for (let k = 0; k < 8 * n; k++) b8[c][k] = f(b8[c][k]);
    more[0].downPair(more[1], b8[0], b8[1], 4 * n, b4[0], b4[1]);
    os[0].downPair(os[1], b4[0], b4[1], n, out[0], out[1]);
    for (let c = 0; c < 2; c++) {
      for (let k = 0; k < n; k++) {
        if (out[c][k] !== ref[c][at + k]) assert.fail(`channel ${c}, sample ${at + k}: ${out[c][k]} != ${ref[c][at + k]}`);
      }
    }
  }
  os[0].reset();
  more[0].reset();
  const zero = new Float64Array(n);
  for (let q = 0; q < 3; q++) {
    os[0].up(zero, n, b4[0]);
    more[0].up(b4[0], 4 * n, b8[0]);
    more[0].down(b8[0], 4 * n, b4[0]);
    os[0].down(b4[0], n, out[0]);
    assert.ok(out[0].every((v) => v === 0));
  }
});

test('antiderivative: integrates the curve, 0 at 0, straight lines beyond the table', () => {
  const hard = (u) => u / Math.sqrt(Math.sqrt(1 + u * u * u * u));
  const F = B.antiderivative(hard, -32, 32, 32768);
  assert.equal(F(0), 0);
  // numerical integral by a fine midpoint rule
  const integral = (a, b) => {
    const m = 20000, h = (b - a) / m;
    let s = 0;
    for (let i = 0; i < m; i++) s += hard(a + (i + 0.5) * h);
    return s * h;
  };
  for (const [a, b] of [[0, 1], [-3, 2.5], [0.1234, 0.5678], [-20, -19]]) {
    close(F(b) - F(a), integral(a, b), 1e-7, `from ${a} to ${b}`);
  }
  close((F(0.3 + 1e-6) - F(0.3 - 1e-6)) / 2e-6, hard(0.3), 1e-6, 'its slope is the curve');
  close(F(40) - F(32), 8 * hard(32), 1e-9, 'beyond the top');
  close(F(-40) - F(-32), -8 * hard(-32), 1e-9, 'beyond the bottom');
  const D = B.antiderivative((u) => u);
  assert.deepEqual([D.lo, D.hi, D.cells], [-64, 64, 16384]);
  close(D(3), 4.5, 1e-9);
});

test('song lock: the phase follows the song, jumps are taken the short way with 15 ms', () => {
  const fs = 48000, n = 128, sp = new B.SongPhase();
  const host = { bpm: 120, playing: true, hasPosition: true, ppq: 8.5 };
  // locked from the first block: the phase is the song's, 41 samples back
  let p0 = sp.block(host, 4, 0.25, n, fs);
  const q = (8.5 - 41 / fs * 2) / 4;
  close(p0, q - Math.floor(q), 1e-12, 'start phase');
  close(sp.inc, 120 / 60 / 4 / fs, 1e-18, 'increment');
  assert.equal(sp.locked, true);
  close(sp.ph, (p0 + n * sp.inc) % 1, 1e-12, 'end phase');

  // a jump of a quarter cycle while locked: a part of it per block
  host.ppq += n / fs * 2 + 1; // one beat further than the song's own step
  const before = sp.ph;
  p0 = sp.block(host, 4, 0.25, n, fs);
  const want = ((host.ppq - 41 / fs * 2) / 4) % 1;
  const k = 1 - Math.exp(-n / (0.015 * fs));
  close(p0, before + (want - before) * k, 1e-9, 'a part of the error');

  // free: runs at its own rate from where it was
  host.playing = false;
  const from = sp.ph;
  p0 = sp.block(host, 4, 0.25, n, fs);
  assert.equal(p0, from);
  assert.equal(sp.locked, false);
  close(sp.inc, 0.25 / fs, 1e-18);
  sp.reset();
  assert.deepEqual([sp.ph, sp.locked], [0, false]);
});

// ---- the engine -----------------------------------------------------------------

const LITE = {
  freq: 900, res: 35, drive: 0, depth: 2, rate: 0.25, amount: 0, mix: 100, out: -3, tempo: 104,
  phase: 30, sens: 0, attack: 5, release: 150, circuit: 'clean', type: 'lp', slope: 's24',
  shape: 'sine', div: 'n4', sync: true, key: false, bypass: false
};

function engine(state, fs) {
  const Cls = fs ? workletScope(fs).registered['velmora-zarnet'] : Zarnet;
  const proc = new Cls({});
  if (state) proc.port.deliver({ type: 'state', state });
  return proc;
}

function silence(n) { return [new Float32Array(n), new Float32Array(n)]; }
function tone(n, hz, fs = 48000, amp = 0.5) {
  const L = new Float32Array(n);
  for (let i = 0; i < n; i++) L[i] = amp * Math.sin(2 * Math.PI * hz * i / fs);
  return [L, L.slice()];
}

test('the engine reports 83 samples of delay at every rate; its report before and after the first block', () => {
  for (const fs of [44100, 48000, 96000]) assert.equal(engine(null, fs).latencyFor(), 83);
  const proc = engine(LITE);
  assert.deepEqual(proc.report(), {
    cutL: 1000, cutR: 1000, env: 0, lfoPh: 0, lfoN: 0, lfoL: 0, lfoR: 0, keyed: 0, rate: 0.5, circ: 0
  });
  runQuanta(proc, { input: tone(512, 220) });
  const r = proc.report();
  close(r.rate, 104 / 60, 1e-12, 'synced rate');
  assert.ok(r.cutL > 900 / 4 && r.cutL < 900 * 4);
  assert.notEqual(r.cutL, r.cutR, 'a phase of 30 degrees moves the sides apart');
  assert.equal(r.circ, 0);
  assert.equal(r.keyed, 0);
  const meter = proc.port.sent.filter((m) => m.type === 'meter').pop();
  for (const k of ['inPk', 'outPk', 'latency', 'load', 'overruns', 'span', 'cutL', 'cutR', 'env', 'lfoPh', 'lfoN', 'lfoL', 'lfoR', 'keyed', 'rate', 'circ']) {
    assert.ok(k in meter, k);
  }
  assert.equal(meter.latency, 83);
});

test('depth 0: the cutoff is the frequency, clamped to the top; phase 0: both sides alike', () => {
  const proc = engine({ ...LITE, depth: 0, phase: 0, freq: 2500 });
  runQuanta(proc, { input: tone(1024, 300) });
  let r = proc.report();
  close(r.cutL, 2500, 0.01);
  assert.equal(r.cutL, r.cutR);
  assert.equal(r.lfoL, r.lfoR);
  const low = engine({ ...LITE, depth: 0, freq: 20000 }, 32000);
  runQuanta(low, { input: tone(1024, 300, 32000) });
  r = low.report();
  close(r.cutL, 15200, 0.01, 'top cutoff at 32 kHz');
});

test('a new shape starts from the old one\'s value and glides to its own in a few ms', () => {
  const proc = engine({ ...LITE, sync: false, rate: 1, phase: 0, shape: 'sine' });
  const input = silence(128);
  for (let q = 0; q < 30; q++) runQuanta(proc, { input });
  const sineNow = proc.report().lfoL;
  proc.port.deliver({ type: 'state', state: { ...LITE, sync: false, rate: 1, phase: 0, shape: 'square' } });
  runQuanta(proc, { input });
  let r = proc.report();
  const square = M.lfo(4, r.lfoPh, r.lfoN, M.edgeOf(1));
  const sine = M.lfo(0, r.lfoPh, r.lfoN, M.edgeOf(1));
  // One quantum after the switch the value is still between the two, closer
  // to where it was than a jump would be.
  assert.ok(Math.abs(r.lfoL - sineNow) < Math.abs(square - sineNow), `${r.lfoL} moved from ${sineNow} towards ${square}`);
  assert.ok(Math.min(sine, square) < r.lfoL && r.lfoL < Math.max(sine, square));
  for (let q = 0; q < 40; q++) runQuanta(proc, { input });
  r = proc.report();
  assert.equal(r.lfoL, M.lfo(4, r.lfoPh, r.lfoN, M.edgeOf(1)), 'after 100 ms the square itself');
});

test('the song takes over a free LFO without a step, then runs in its phase', () => {
  const fs = 48000, n = 128, inc = 2 / fs, dec = Math.exp(-1 / (0.005 * fs));
  const proc = engine({ ...LITE, tempo: 120, phase: 0, shape: 'sine' });
  const input = silence(n);
  for (let q = 0; q < 20; q++) runQuanta(proc, { input });
  const free = proc.report();
  proc.port.deliver({ type: 'host', bpm: 120, playing: true, ppq: 3.6 });
  runQuanta(proc, { input });
  let r = proc.report();
  // At the lock the LFO is where it was (the free phase), not where the song
  // puts it; the difference then fades with 5 ms.
  const p0 = (3.6 - 41 / fs * 2) % 1;
  const gap = Math.sin(2 * Math.PI * free.lfoPh) - Math.sin(2 * Math.PI * p0);
  assert.ok(Math.abs(gap) > 0.3, `the song's phase is elsewhere (${gap})`);
  close(r.lfoPh, p0 + n * inc, 1e-9, 'the song\'s phase');
  close(r.lfoL, Math.sin(2 * Math.PI * (p0 + (n - 1) * inc)) + gap * Math.pow(dec, n - 1), 1e-9, 'the last sample, with what is left of the step');
  for (let q = 0; q < 40; q++) runQuanta(proc, { input });
  r = proc.report();
  const ppq = proc.host.ppq; // the frame has moved the song on after every quantum
  const want = ((ppq - 41 / fs * 2) / 1) % 1;
  close(r.lfoPh, want, 1e-6, 'still the song\'s phase');
  assert.equal(r.lfoN, Math.round((ppq - 41 / fs * 2) - r.lfoPh), 'the song\'s cycle');
  close(r.lfoL, Math.sin(2 * Math.PI * (r.lfoPh - inc)), 1e-6, 'the offset has faded');
});

test('the circuit cross-fades: "circ" is -1 while gliding, then the new circuit', () => {
  const proc = engine(LITE);
  const input = tone(128, 200);
  runQuanta(proc, { input });
  assert.equal(proc.report().circ, 0);
  proc.port.deliver({ type: 'state', state: { ...LITE, circuit: 'ladder' } });
  runQuanta(proc, { input });
  assert.equal(proc.report().circ, -1);
  for (let q = 0; q < 150; q++) runQuanta(proc, { input });
  assert.equal(proc.report().circ, 1);
  proc.port.deliver({ type: 'state', state: { ...LITE, circuit: 'bite' } });
  for (let q = 0; q < 150; q++) runQuanta(proc, { input });
  assert.equal(proc.report().circ, 2);
});

test('the follower: the key when on and connected, the input otherwise', () => {
  const state = { ...LITE, key: true, amount: 3, depth: 0 };
  const keyed = engine(state);
  const quiet = silence(4096), loud = tone(4096, 80, 48000, 0.9);
  runQuanta(keyed, { input: quiet, side: loud });
  let r = keyed.report();
  assert.equal(r.keyed, 1);
  assert.ok(r.env > 0.3 && r.env <= 1, `env ${r.env}`);
  assert.ok(r.cutL > 900 * 1.5, 'the envelope opens the filter');
  const unkeyed = engine(state);
  runQuanta(unkeyed, { input: quiet });
  r = unkeyed.report();
  assert.equal(r.keyed, 0);
  assert.equal(r.env, 0);
  const sens = engine({ ...state, key: false, sens: 24 });
  runQuanta(sens, { input: loud });
  assert.equal(sens.report().env, 1, 'reported no higher than 1');
});

test('settings are taken at once until the page has sent its own, then glide', () => {
  const proc = engine(null);
  runQuanta(proc, { input: silence(512) });
  assert.equal(proc.snap, true, 'before the first state message every block snaps');
  proc.port.deliver({ type: 'state', state: { ...LITE, depth: 0, freq: 1000 } });
  runQuanta(proc, { input: silence(128) });
  assert.equal(proc.snap, false);
  close(proc.report().cutL, 1000, 0.01, 'the first settings are taken whole');
  proc.port.deliver({ type: 'state', state: { ...LITE, depth: 0, freq: 4000 } });
  runQuanta(proc, { input: silence(128) });
  const mid = proc.report().cutL;
  assert.ok(mid > 1000 && mid < 4000, `gliding: ${mid}`);
});

test('a shape key the frame would refuse makes the engine use the sine', () => {
  const proc = engine({ ...LITE, sync: false, rate: 2, phase: 0, shape: 'zigzag' });
  assert.equal(proc.p.shape, 'sine', 'the frame refuses it');
  proc.p.shape = 'zigzag'; // given to the engine directly
  runQuanta(proc, { input: silence(640) });
  const r = proc.report();
  close(r.lfoL, Math.sin(2 * Math.PI * ((r.lfoPh - 2 / 48000 + 1) % 1)), 1e-9);
});

test('a fault resets the sound but the LFO runs on', () => {
  const proc = engine({ ...LITE, sync: false, rate: 3 });
  runQuanta(proc, { input: tone(1280, 100) });
  const before = proc.report();
  proc.fault(new Error('test'));
  runQuanta(proc, { input: silence(128) });
  const after = proc.report();
  close(after.lfoPh, (before.lfoPh + 128 * 3 / 48000) % 1, 1e-9, 'the phase ran on');
  assert.equal(after.env, 0, 'the follower starts again from nothing');
});
