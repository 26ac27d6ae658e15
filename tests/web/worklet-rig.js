'use strict';
// The preview's audio worklet in Node: the page scripts are run as the page
// runs them, the worklet module's text is put together exactly as the face
// does it, and that text is evaluated with the globals an AudioWorkletGlobalScope
// gives (AudioWorkletProcessor with a port, registerProcessor, sampleRate,
// currentTime, currentFrame). Also 32-bit float WAV files for the renderer.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const SCRIPTS = {
  base: path.join(ROOT, 'web', 'shared', 'velmora-worklet.js'),
  dsp: path.join(ROOT, 'web', 'zarnet', 'zarnet-dsp.js'),
  audio: path.join(ROOT, 'web', 'shared', 'velmora-audio.js')
};

// The preview functions as the page sees them after loading its scripts.
function pageFunctions() {
  const ctx = vm.createContext({});
  ctx.window = ctx;
  for (const f of [SCRIPTS.base, SCRIPTS.dsp]) {
    vm.runInContext(fs.readFileSync(f, 'utf8'), ctx, { filename: f });
  }
  return {
    velmoraWorkletBase: ctx.velmoraWorkletBase,
    velmoraZarnetMath: ctx.velmoraZarnetMath,
    velmoraZarnetWorklet: ctx.velmoraZarnetWorklet
  };
}

// The module text, built the way the face builds it.
function moduleText() {
  const f = pageFunctions();
  return [f.velmoraWorkletBase, f.velmoraZarnetMath, f.velmoraZarnetWorklet].map(String).join('\n') +
    '\nvelmoraZarnetWorklet(velmoraWorkletBase(), velmoraZarnetMath());\n';
}

class FakePort {
  constructor() {
    this.sent = [];
    this.onmessage = null;
  }
  postMessage(m) {
    // Messages cross a thread in the browser: keep a structured copy.
    this.sent.push(structuredClone(m));
  }
  deliver(data) {
    if (this.onmessage) this.onmessage({ data });
  }
}

// A worklet scope at a sample rate; `extra` adds to the module (for a test's
// own processor on the frame), and may hand values out with expose(name, v).
// Returns the registered processor classes and what was exposed.
// The module's text runs as the body of a function whose parameters are the
// scope's globals: like a real worklet scope, and unlike a vm context (whose
// global lookups go through interceptors), Math and the typed arrays are the
// ordinary fast built-ins.
function workletScope(sampleRate = 48000, extra = '') {
  const registered = {};
  const exposed = {};
  class AudioWorkletProcessor {
    constructor() {
      this.port = new FakePort();
    }
  }
  const globals = {
    AudioWorkletProcessor,
    registerProcessor(name, cls) {
      if (registered[name]) throw new Error(`"${name}" is already registered`);
      registered[name] = cls;
    },
    sampleRate,
    currentTime: 0,
    currentFrame: 0,
    expose(name, v) { exposed[name] = v; }
  };
  const names = Object.keys(globals);
  const body = new Function(...names, `"use strict";\n${moduleText()}\n${extra}\n//# sourceURL=worklet-module.js`);
  body(...names.map((k) => globals[k]));
  return { registered, exposed, globals };
}

function makeZarnet(sampleRate = 48000) {
  const { registered } = workletScope(sampleRate);
  const Proc = registered['velmora-zarnet'];
  return new Proc({ numberOfInputs: 2, numberOfOutputs: 1, outputChannelCount: [2] });
}

// Runs a processor over whole signals in quanta of `n`, like the audio
// thread. `input` is [left, right] (or [mono]); `side` likewise or null.
// before(q, pos) runs ahead of quantum q (for host messages).
function runQuanta(proc, { input, side = null, n = 128, channels = 2, before = null }) {
  const len = input[0].length;
  const out = Array.from({ length: channels }, () => new Float32Array(len));
  for (let pos = 0, q = 0; pos < len; pos += n, q++) {
    if (before) before(q, pos);
    const m = Math.min(n, len - pos);
    const ins = [input.map((ch) => ch.subarray(pos, pos + m))];
    if (side) ins.push(side.map((ch) => ch.subarray(pos, pos + m)));
    else ins.push([]);
    const outs = [Array.from({ length: channels }, () => new Float32Array(m))];
    proc.process(ins, outs);
    for (let c = 0; c < channels; c++) out[c].set(outs[0][c], pos);
  }
  return out;
}

// ---- WAV files --------------------------------------------------------------

function writeWavFloat(file, channels, sampleRate) {
  const n = channels[0].length, ch = channels.length;
  const data = Buffer.alloc(n * ch * 4);
  for (let i = 0; i < n; i++) {
    for (let c = 0; c < ch; c++) data.writeFloatLE(channels[c][i], (i * ch + c) * 4);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'ascii');
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8, 'ascii');
  head.write('fmt ', 12, 'ascii');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(3, 20); // IEEE float
  head.writeUInt16LE(ch, 22);
  head.writeUInt32LE(sampleRate, 24);
  head.writeUInt32LE(sampleRate * ch * 4, 28);
  head.writeUInt16LE(ch * 4, 32);
  head.writeUInt16LE(32, 34);
  head.write('data', 36, 'ascii');
  head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([head, data]));
}

// Reads a 32-bit float WAV (plain or extensible format) into Float32Arrays.
function readWavFloat(file) {
  const b = fs.readFileSync(file);
  if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${file}: not a WAV file`);
  let fmt = null, pos = 12;
  while (pos + 8 <= b.length) {
    const id = b.toString('ascii', pos, pos + 4);
    const size = b.readUInt32LE(pos + 4);
    const body = pos + 8;
    if (id === 'fmt ') {
      const tag = b.readUInt16LE(body);
      fmt = {
        tag: tag === 0xfffe ? b.readUInt16LE(body + 24) : tag,
        channels: b.readUInt16LE(body + 2),
        sampleRate: b.readUInt32LE(body + 4),
        bits: b.readUInt16LE(body + 14)
      };
    } else if (id === 'data') {
      if (!fmt || fmt.tag !== 3 || fmt.bits !== 32) throw new Error(`${file}: not 32-bit float`);
      const n = Math.floor(size / (4 * fmt.channels));
      const out = Array.from({ length: fmt.channels }, () => new Float32Array(n));
      for (let i = 0; i < n; i++) {
        for (let c = 0; c < fmt.channels; c++) out[c][i] = b.readFloatLE(body + (i * fmt.channels + c) * 4);
      }
      return { channels: out, sampleRate: fmt.sampleRate };
    }
    pos = body + size + (size & 1);
  }
  throw new Error(`${file}: no audio data`);
}

module.exports = {
  ROOT,
  SCRIPTS,
  pageFunctions,
  moduleText,
  workletScope,
  makeZarnet,
  runQuanta,
  writeWavFloat,
  readWavFloat
};
