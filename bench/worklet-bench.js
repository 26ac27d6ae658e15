'use strict';
// The preview's audio worklet processor in Node, on 48 kHz stereo with the
// Lite's settings (a clean 24 dB low-pass swept by a synced sine LFO, the song
// playing), in the browser's 128-sample quanta. Prints the real-time factor:
// seconds of audio processed per second of wall time. The audio thread has to
// keep up with a quantum comfortably on a modest laptop: the goal is 20x.
//
//   node bench/worklet-bench.js [SECONDS]      (default 20 s of audio)

const path = require('node:path');
const { makeZarnet } = require(path.join(__dirname, '..', 'tests', 'web', 'worklet-rig.js'));

const FS = 48000;
const N = 128;
const GOAL = 20;
const seconds = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 20;

const LITE = {
  freq: 900, res: 35, drive: 0, depth: 2, rate: 0.25, amount: 0, mix: 100, out: -3, tempo: 104,
  phase: 30, sens: 0, attack: 5, release: 150, circuit: 'clean', type: 'lp', slope: 's24',
  shape: 'sine', div: 'n4', sync: true, key: false, bypass: false
};

function main() {
  const proc = makeZarnet(FS);
  proc.port.deliver({ type: 'state', state: LITE });
  proc.port.deliver({ type: 'host', bpm: 104, playing: true, ppq: 0 });

  // One second of pink-ish noise, reused: what the engine does costs the same
  // for any signal (no branch depends on the level with these settings).
  let seed = 12345, b = 0;
  const noise = [new Float32Array(FS), new Float32Array(FS)];
  for (let c = 0; c < 2; c++) {
    for (let i = 0; i < FS; i++) {
      seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
      b = 0.97 * b + 0.03 * (seed / 0x3fffffff - 1);
      noise[c][i] = 4 * b;
    }
  }
  const ins = [[new Float32Array(N), new Float32Array(N)], []];
  const outs = [[new Float32Array(N), new Float32Array(N)]];
  let pos = 0;
  function quantum() {
    ins[0][0].set(noise[0].subarray(pos, pos + N));
    ins[0][1].set(noise[1].subarray(pos, pos + N));
    pos = pos + N >= FS ? 0 : pos + N;
    proc.process(ins, outs);
  }

  // Warm up (the JIT settles), then measure.
  for (let q = 0; q < Math.ceil(FS / N); q++) quantum();
  const quanta = Math.ceil(seconds * FS / N);
  const c0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  for (let q = 0; q < quanta; q++) quantum();
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const used = process.cpuUsage(c0);
  const cpu = (used.user + used.system) / 1e6;
  const audio = quanta * N / FS;
  const budgetUs = N / FS * 1e6;
  console.log(`worklet-bench: ${audio.toFixed(1)} s of 48 kHz stereo, Lite settings, ${N}-sample quanta`);
  console.log(`  wall clock: ${wall.toFixed(2)} s, ${(audio / wall).toFixed(1)}x real time, ` +
    `${(wall / quanta * 1e6).toFixed(1)} us per quantum of ${budgetUs.toFixed(0)} us`);
  console.log(`  CPU clock:  ${cpu.toFixed(2)} s, ${(audio / cpu).toFixed(1)}x real time (goal ${GOAL}x)`);
  if (proc.faults > 0) {
    console.error(`worklet-bench: the processor reported ${proc.faults} fault(s)`);
    process.exitCode = 1;
  }
}

main();
