'use strict';
// The preview's processing frame (VelmoraProcessor) with a probe processor
// built on it: settings checked against the list, song messages, meters and
// their cadence, delay alignment and delay changes, mix and bypass, mono and
// side-chain inputs, and what happens when the processor fails.

const test = require('node:test');
const assert = require('node:assert/strict');
const { workletScope, runQuanta } = require('./worklet-rig');

// The probe's sound is its input delayed by `delay` samples and doubled, so
// dry and wet can be told apart; `action` makes it fail in several ways, or
// sound at once whatever delay it reports ('direct').
const PROBE = `
const B = velmoraWorkletBase();
class Probe extends B.VelmoraProcessor {
  constructor(options) {
    super(options, {
      gain: { min: -10, max: 10, def: 1 },
      mode: { options: ['a', 'b', 'c'], def: 'a' },
      flag: { bool: true, def: false },
      mix: { min: 0, max: 100, def: 50 }
    });
  }
  start() {
    this.delay = 0;
    this.action = 'delay';
    this.resets = 0;
    this.changes = [];
    this.msgs = [];
    this.failReset = false;
    this.line = [new Float64Array(4096), new Float64Array(4096)];
    this.pos = 0;
  }
  reset() {
    this.resets++;
    this.line[0].fill(0);
    this.line[1].fill(0);
    if (this.failReset) throw new Error('reset broke');
  }
  latencyFor() { return this.delay; }
  changed(p) { this.changes.push(Object.assign({}, p)); }
  message(d) {
    this.msgs.push(d);
    if (d.boom) throw new Error('bad message');
  }
  run(L, R, n) {
    this.seen = [L.slice(), R.slice(), this.sideL.slice(), this.sideR.slice(), this.hasSide];
    if (this.action === 'throw') throw new Error('run broke');
    if (this.action === 'direct') {
      for (let i = 0; i < n; i++) { L[i] *= 2; R[i] *= 2; }
      return;
    }
    for (let i = 0; i < n; i++) {
      const w = (this.pos + i) & 4095, r = (this.pos + i - this.delay) & 4095;
      this.line[0][w] = L[i];
      this.line[1][w] = R[i];
      L[i] = 2 * this.line[0][r];
      R[i] = 2 * this.line[1][r];
    }
    this.pos = (this.pos + n) & 4095;
    if (this.action === 'nan') L[5] = NaN;
  }
  report() { return { probe: true }; }
}
registerProcessor('probe', Probe);
`;

const Probe = workletScope(48000, PROBE).registered.probe;
const probe = () => new Probe({});

function ramp(n, scale = 0.001) {
  const L = new Float32Array(n), R = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    L[i] = Math.fround(scale * ((i % 500) + 1));
    R[i] = Math.fround(-scale * ((i % 300) + 1));
  }
  return [L, R];
}

const meters = (p) => p.port.sent.filter((m) => m.type === 'meter');
const faults = (p) => p.port.sent.filter((m) => m.type === 'fault');

test('settings are checked against the list', () => {
  const p = probe();
  assert.deepEqual({ ...p.p }, { mix: 50, out: 0, bypass: false, gain: 1, mode: 'a', flag: false },
    'defaults: the frame\'s three, replaced where the processor has its own');
  const cases = [
    [{ gain: 5 }, 'gain', 5],
    [{ gain: 50 }, 'gain', 10],
    [{ gain: -Infinity }, 'gain', -10],
    [{ gain: '900' }, 'gain', -10],
    [{ gain: NaN }, 'gain', -10],
    [{ mix: 150 }, 'mix', 100],
    [{ out: -60 }, 'out', -48],
    [{ out: 6 }, 'out', 6],
    [{ mode: 'b' }, 'mode', 'b'],
    [{ mode: 'z' }, 'mode', 'b'],
    [{ mode: 2 }, 'mode', 'b'],
    [{ flag: true }, 'flag', true],
    [{ flag: 1 }, 'flag', false],
    [{ flag: 'true' }, 'flag', false],
    [{ bypass: true }, 'bypass', true],
    [{}, 'bypass', false]
  ];
  for (const [state, key, want] of cases) {
    p.port.deliver({ type: 'state', state });
    assert.equal(p.p[key], want, `${JSON.stringify(state)} -> ${key}`);
  }
  assert.equal(p.changes.length, cases.length, 'the processor hears of every applied state');
  assert.equal(p.changes[0].gain, 5);

  const q = probe();
  for (const m of [null, 5, 'state', { type: 'state', state: null }, { type: 'state', state: 'x' }, { type: 'state' }]) {
    q.port.deliver(m);
  }
  assert.equal(q.ready, false, 'nothing but an object with an object state counts');
  assert.equal(q.changes.length, 0);
  q.port.deliver({ type: 'other', v: 1 });
  q.port.deliver({ v: 2 });
  assert.deepEqual(q.msgs.map((m) => m.v), [1, 2], 'other messages reach the processor');
  assert.equal(faults(q).length, 0);
});

test('song messages', () => {
  const p = probe();
  assert.deepEqual({ ...p.host }, { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 });
  const steps = [
    [{ bpm: 128 }, { bpm: 128, hasBpm: true }],
    [{ bpm: 2500 }, { bpm: 128, hasBpm: true }],
    [{ bpm: 1 }, { bpm: 128, hasBpm: true }],
    [{ bpm: '90' }, { bpm: 128, hasBpm: true }],
    [{ bpm: null }, { bpm: 128, hasBpm: false }],
    [{ playing: true }, { playing: true }],
    [{ playing: 'no' }, { playing: true }],
    [{ ppq: 12.5 }, { ppq: 12.5, hasPosition: true }],
    [{ ppq: Infinity }, { ppq: 12.5, hasPosition: true }],
    [{ ppq: null }, { hasPosition: false }],
    [{ playing: false, ppq: 0, bpm: 90 }, { playing: false, ppq: 0, hasPosition: true, bpm: 90, hasBpm: true }]
  ];
  for (const [msg, want] of steps) {
    p.port.deliver({ type: 'host', ...msg });
    for (const k of Object.keys(want)) assert.equal(p.host[k], want[k], `${JSON.stringify(msg)}: ${k}`);
  }
  // The song moves on by each quantum while it plays with a position.
  p.port.deliver({ type: 'host', playing: true, ppq: 0, bpm: 120 });
  runQuanta(p, { input: ramp(1280) });
  assert.ok(Math.abs(p.host.ppq - 1280 / 48000 * 2) < 1e-12);
  p.port.deliver({ type: 'host', playing: false });
  runQuanta(p, { input: ramp(128) });
  assert.ok(Math.abs(p.host.ppq - 1280 / 48000 * 2) < 1e-12, 'and stands still when stopped');
});

test('meters: none before the first state, then about every 512 samples with fresh peaks', () => {
  const p = probe();
  const loud = ramp(1024, 0.0018); // peaks near 0.9 on the left
  runQuanta(p, { input: loud });
  assert.equal(meters(p).length, 0, 'no meters before the page has sent its settings');
  p.port.deliver({ type: 'state', state: { mix: 100 } });
  const quiet = [new Float32Array(1024).fill(0.25), new Float32Array(1024).fill(-0.125)];
  runQuanta(p, { input: quiet });
  const m = meters(p);
  assert.equal(m.length, 2, 'two meters in 1024 samples');
  assert.equal(m[0].inPk, 0.25, 'the earlier loud peaks were dropped all the same');
  assert.equal(m[0].span, 512);
  assert.equal(m[0].probe, true, 'the processor\'s report rides along');
  for (const k of ['inPk', 'outPk', 'latency', 'load', 'overruns', 'span']) assert.ok(k in m[0], k);
  // Quanta of another length: a message once 512 samples have passed.
  const q = probe();
  q.port.deliver({ type: 'state', state: {} });
  runQuanta(q, { input: quiet, n: 100 });
  assert.deepEqual(meters(q).map((x) => x.span), [600]);
});

test('the first quantum has the processor\'s delay at full level; mix 0 is the input, delayed', () => {
  const p = probe();
  p.delay = 83;
  p.port.deliver({ type: 'state', state: { mix: 100, out: 0 } });
  const input = ramp(640);
  const out = runQuanta(p, { input });
  for (let i = 0; i < 640; i++) {
    const want = i < 83 ? 0 : 2 * input[0][i - 83];
    assert.ok(Math.abs(out[0][i] - want) < 1e-6, `sample ${i}: ${out[0][i]} != ${want}`);
  }
  assert.equal(meters(p)[0].latency, 83);

  const d = probe();
  d.delay = 83;
  d.port.deliver({ type: 'state', state: { mix: 0, out: -6 } });
  const dry = runQuanta(d, { input });
  const g = Math.pow(10, -6 / 20);
  for (let c = 0; c < 2; c++) {
    for (let i = 0; i < 640; i++) {
      const want = i < 83 ? 0 : Math.fround(input[c][i - 83] * g);
      assert.equal(dry[c][i], want, `channel ${c}, sample ${i}`);
    }
  }
});

test('a delay change fades out, waits for the lines to refill, and fades in', () => {
  const p = probe();
  p.delay = 83;
  p.action = 'direct'; // sounds at once: only the frame keeps the output down
  p.port.deliver({ type: 'state', state: { mix: 100 } });
  const input = [new Float32Array(128 * 40).fill(0.5), new Float32Array(128 * 40).fill(0.5)];
  const resets = p.resets;
  const out = runQuanta(p, {
    input,
    before(q) { if (q === 10) p.delay = 300; }
  })[0];
  assert.ok(out.slice(0, 1280).every((v) => v === 1), 'steady before the change');
  // down over 10 ms (480 samples), smoothly
  for (let i = 1281; i < 1280 + 480; i++) assert.ok(out[i] <= out[i - 1] && out[i - 1] - out[i] < 0.01, `falling at ${i}`);
  let zeros = 0, longest = 0;
  for (let i = 1280; i < out.length; i++) { zeros = out[i] === 0 ? zeros + 1 : 0; longest = Math.max(longest, zeros); }
  assert.ok(longest >= 300, `silent while the new delay refills (${longest} samples)`);
  assert.equal(out[out.length - 1], 1, 'back at full level');
  assert.equal(p.resets, resets + 2, 'reset where the first quantum took its delay, and once at the switch');
  assert.equal(meters(p).pop().latency, 300);
});

test('mix glides after the first state; bypass glides to the dry signal at unity gain', () => {
  const p = probe();
  p.port.deliver({ type: 'state', state: { mix: 50, out: -12 } });
  const input = [new Float32Array(128 * 100).fill(0.5), new Float32Array(128 * 100).fill(0.25)];
  const g = Math.pow(10, -12 / 20);
  let out = runQuanta(p, { input: [input[0].slice(0, 128), input[1].slice(0, 128)] });
  assert.ok(Math.abs(out[0][0] - 0.75 * g) < 1e-6, 'the first state is taken at once');
  p.port.deliver({ type: 'state', state: { mix: 50, out: -12, bypass: true } });
  out = runQuanta(p, { input });
  assert.ok(out[0][0] > 0.5 * g && out[0][0] < 0.75, 'the first quantum after the switch is on its way');
  assert.ok(Math.abs(out[0][127] - 0.5) > 0.01, 'no jump: not there yet after one quantum');
  assert.ok(Math.abs(out[0][out[0].length - 1] - 0.5) < 1e-6, 'bypassed: the dry signal at unity gain');
  assert.ok(Math.abs(out[1][out[1].length - 1] - 0.25) < 1e-6);
});

test('a mono input feeds both sides; the right output is written only when it exists', () => {
  const p = probe();
  p.port.deliver({ type: 'state', state: { mix: 100 } });
  const mono = ramp(256)[0];
  const two = runQuanta(p, { input: [mono], channels: 2 });
  assert.deepEqual(Array.from(p.seen[1]), Array.from(p.seen[0]), 'R is a copy of L');
  assert.deepEqual(Array.from(two[1]), Array.from(two[0]));
  const q = probe();
  q.port.deliver({ type: 'state', state: { mix: 100 } });
  const one = runQuanta(q, { input: [mono], channels: 1 });
  assert.equal(one.length, 1);
  assert.deepEqual(Array.from(one[0]), Array.from(two[0]));
  // no input at all: silence in, silence out
  const r = probe();
  r.port.deliver({ type: 'state', state: {} });
  const outs = [[new Float32Array(128).fill(9), new Float32Array(128).fill(9)]];
  r.process([[], []], outs);
  assert.ok(outs[0][0].every((v) => v === 0) && outs[0][1].every((v) => v === 0));
});

test('input and side-chain are cleaned; the side-chain is there only when connected', () => {
  const p = probe();
  p.port.deliver({ type: 'state', state: {} });
  const dirty = Float32Array.from([NaN, 1e-25, 100, -100, 0.5, -Infinity, Infinity, -1e-21]);
  const cleaned = [0, 0, 64, -64, 0.5, -64, 64, 0];
  const pad = (a) => { const x = new Float32Array(128); x.set(a); return x; };
  p.process([[pad(dirty), pad(dirty)], [pad(dirty)]], [[new Float32Array(128), new Float32Array(128)]]);
  assert.deepEqual(Array.from(p.seen[0].slice(0, 8)), cleaned);
  assert.deepEqual(Array.from(p.seen[2].slice(0, 8)), cleaned, 'side-chain left');
  assert.deepEqual(Array.from(p.seen[3].slice(0, 8)), cleaned, 'a mono side-chain feeds both sides');
  assert.equal(p.seen[4], true);
  p.process([[pad(dirty)], []], [[new Float32Array(128), new Float32Array(128)]]);
  assert.equal(p.seen[4], false);
  assert.ok(p.seen[2].every((v) => v === 0));
  p.process([[pad(dirty)], [new Float32Array(64)]], [[new Float32Array(128), new Float32Array(128)]]);
  assert.equal(p.seen[4], false, 'a side-chain of another length is not used');
});

test('a failing processor: the input passes cleaned, and the page hears of three faults', () => {
  const p = probe();
  p.port.deliver({ type: 'state', state: { mix: 100 } });
  p.action = 'throw';
  const dirty = [Float32Array.from({ length: 128 }, (_, i) => (i === 0 ? NaN : i === 1 ? 100 : i === 2 ? -1e-30 : 0.25)),
    new Float32Array(128).fill(-0.5)];
  const before = p.resets;
  for (let k = 0; k < 5; k++) {
    const outs = [[new Float32Array(128), new Float32Array(128)]];
    p.process([dirty, []], outs);
    assert.deepEqual(Array.from(outs[0][0].slice(0, 4)), [0, 64, 0, 0.25]);
    assert.ok(outs[0][1].every((v) => v === -0.5));
  }
  assert.equal(p.faults, 5);
  assert.equal(p.resets, before + 5, 'each fault resets the processor');
  assert.deepEqual(faults(p), [1, 2, 3].map(() => ({ type: 'fault', message: 'run broke' })));

  // a reset that fails as well changes nothing of the above
  const q = probe();
  q.port.deliver({ type: 'state', state: {} });
  q.action = 'throw';
  q.failReset = true;
  q.dry[0].fill(1);
  q.mix = NaN;
  q.process([dirty, []], [[new Float32Array(128), new Float32Array(128)]]);
  assert.equal(q.faults, 1);
  assert.ok(q.dry[0].every((v) => v === 0), 'the dry lines were cleared');
  assert.equal(q.mix, 1, 'a broken glide returns to rest');

  // an exception while handling a message is a fault too
  const r = probe();
  r.port.deliver({ type: 'poke', boom: true });
  assert.deepEqual(faults(r), [{ type: 'fault', message: 'bad message' }]);
});

test('a broken output: that sample pair is silent, the rest plays, the processor is reset', () => {
  const p = probe();
  p.port.deliver({ type: 'state', state: { mix: 100 } });
  const input = [new Float32Array(256).fill(0.25), new Float32Array(256).fill(0.125)];
  runQuanta(p, { input });
  p.action = 'nan';
  const resets = p.resets;
  const out = runQuanta(p, { input: [input[0].slice(0, 128), input[1].slice(0, 128)] });
  assert.equal(out[0][5], 0);
  assert.equal(out[1][5], 0);
  assert.equal(out[0][4], 0.5);
  assert.equal(out[1][6], 0.25);
  assert.equal(p.resets, resets + 1);
  assert.deepEqual(faults(p), [{ type: 'fault', message: 'output was not a number' }]);
  p.action = 'delay';
  const after = runQuanta(p, { input: [input[0].slice(0, 128), input[1].slice(0, 128)] });
  assert.ok(after[0].every((v) => v === 0.5), 'the next quantum plays normally');
});
