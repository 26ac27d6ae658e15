'use strict';
// The editor's page in headless Chromium (no GPU), for comparison with the
// web view: the same 900 x 560 face inside a stand-in for the plugin's bridge
// that pushes state every 33 ms as the editor does, with the LFO sweeping
// (a), with the meters moving too (b), at rest: Depth 0 and no audio running,
// so no live values (c), and the same with reduced motion asked for (r).
// Prints one JSON line: { a: {app, helper, web, network, other, sum, fps,
// pss}, ... } with CPU in per cent of one core, read from /proc for every
// process of the browser, and each process's PSS in MB at the end.
//
//   node chromium_face.js <web-dir> <seconds> <warm-up seconds>

const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const [webDir, seconds = '10', warmup = '4'] = process.argv.slice(2);
const TICKS = 100; // USER_HZ on Linux

function bridge() {
  const listeners = {};
  window.__JUCE__ = {
    backend: {
      emitEvent() {},
      addEventListener(id, fn) { (listeners[id] = listeners[id] || []).push(fn); return [id, fn]; },
      removeEventListener() {}
    }
  };
  window.__benchMode = 'a';
  let first = true;
  const t0 = performance.now();
  setInterval(() => {
    const mode = window.__benchMode;
    const s = (performance.now() - t0) / 1000;
    const rate = 2;
    const lfo = Math.sin(2 * Math.PI * rate * s);
    const rest = mode === 'c' || mode === 'r';
    const depth = rest ? 0 : 2;
    const loud = mode === 'b';
    const d = {
      p: { freq: 900, res: 35, depth, div: 4, mix: 100, bypass: false },
      x: {
        type: 'meter', inPk: loud ? 0.3 + 0.2 * Math.random() : 0, outPk: loud ? 0.2 + 0.1 * Math.random() : 0,
        latency: 83, load: 0.05, overruns: 0, sr: 48000, live: !rest, span: 1584,
        cutL: 900 * Math.pow(2, depth * lfo), cutR: 900 * Math.pow(2, depth * lfo), env: 0,
        lfoPh: rate * s % 1, lfoN: Math.floor(rate * s), lfoL: lfo, lfoR: lfo, keyed: 0, rate, circ: 0
      },
      peak: 0, rms: 0, clip: 1, bpm: 120, playing: false, ppq: 0, hasPos: false
    };
    if (first) Object.assign(d, { ui: '', sr: 48000, standalone: true });
    first = false;
    (listeners.bmState || []).forEach((fn) => fn(d));
  }, 33);
}

function procTable() {
  const t = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const text = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const close = text.lastIndexOf(')');
      const f = text.slice(close + 2).split(' ');
      let type = 'browser';
      const cmd = fs.readFileSync(`/proc/${d}/cmdline`, 'utf8');
      const m = /--type=([a-z-]+)/.exec(cmd);
      if (m) type = m[1];
      const pss = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${d}/smaps_rollup`, 'utf8'));
      t.set(Number(d), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]), type, pss: pss ? Number(pss[1]) / 1024 : 0 });
    } catch (e) { /* gone */ }
  }
  return t;
}

function browserTicks() {
  const t = procTable();
  const out = new Map();
  const todo = [];
  for (const [pid, p] of t) if (p.ppid === process.pid) todo.push(pid);
  while (todo.length) {
    const pid = todo.pop();
    const p = t.get(pid);
    if (!p) continue;
    out.set(pid, p);
    for (const [k, q] of t) if (q.ppid === pid) todo.push(k);
  }
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

(async () => {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync']
  });
  const context = await browser.newContext({ viewport: { width: 900, height: 560 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  await page.addInitScript(bridge);
  await page.goto(pathToFileURL(path.join(webDir, 'index.html')).href);
  await page.waitForFunction(() => window.ZarnetLite && !window.ZarnetLite.view().suspended);
  const frames = () => page.evaluate(() => window.ZarnetLite.view().frames);
  const results = {};
  for (const mode of ['a', 'b', 'c', 'r']) {
    await page.emulateMedia({ reducedMotion: mode === 'r' ? 'reduce' : 'no-preference' });
    await page.evaluate((m) => { window.__benchMode = m; }, mode);
    await sleep(Number(warmup) * 1000);
    const before = browserTicks();
    const f0 = await frames();
    const t0 = performance.now();
    await sleep(Number(seconds) * 1000);
    const after = browserTicks();
    const f1 = await frames();
    const elapsed = (performance.now() - t0) / 1000;
    const r = { browser: 0, renderer: 0, gpu: 0, other: 0 };
    const pss = { app: 0, helper: 0, web: 0, network: 0, other: 0 };
    const column = { browser: 'app', gpu: 'helper', renderer: 'web', other: 'other' };
    for (const [pid, p] of after) {
      const d = (p.ticks - (before.has(pid) ? before.get(pid).ticks : 0)) / TICKS / elapsed * 100;
      const role = p.type === 'gpu-process' ? 'gpu' : p.type in r ? p.type : 'other';
      r[role] += d;
      pss[column[role]] += p.pss;
    }
    r.sum = r.browser + r.renderer + r.gpu + r.other;
    r.fps = (f1 - f0) / elapsed;
    // The table's columns: the browser process stands in the "app" column,
    // the renderer in "web", the GPU (compositing) process in "helper".
    results[mode] = { app: r.browser, helper: r.gpu, web: r.renderer, network: 0, other: r.other, sum: r.sum, fps: r.fps, pss };
  }
  await browser.close();
  process.stdout.write(JSON.stringify(results) + '\n');
})().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
