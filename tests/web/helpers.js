'use strict';
// Shared set-up for the browser tests: the system Chromium driven by
// playwright-core, a tiny static server, and a stand-in for the plugin's
// web-view bridge (window.__JUCE__) that records what the page sends.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const vm = require('node:vm');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const WEB_DIR = path.resolve(process.env.WEB_DIR || path.join(ROOT, 'build', 'web'));
const ARTIFACTS_DIR = path.resolve(process.env.ARTIFACTS_DIR || path.join(ROOT, 'build', 'artifacts'));

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

// The plugin's parameter tables as the gathered page has them: the script the
// build writes from the C++ tables (zarnet-params.js), run on its own.
function pageTable() {
  requireWebDir();
  const file = path.join(WEB_DIR, 'zarnet-params.js');
  if (!fs.existsSync(file)) throw new Error(`no parameter list in ${WEB_DIR}: run "make web" first`);
  const ctx = vm.createContext({});
  ctx.window = ctx;
  vm.runInContext(fs.readFileSync(file, 'utf8'), ctx, { filename: file });
  return JSON.parse(JSON.stringify(ctx.ZarnetParams));
}

// A host parameter's value in a state push: a choice as a whole number, a
// switch as true or false.
function pushed(p, x) {
  if (p.kind === 'choice') return Math.round(x);
  if (p.kind === 'toggle') return x > 0.5;
  return x;
}

function requireWebDir() {
  if (!fs.existsSync(path.join(WEB_DIR, 'index.html'))) {
    throw new Error(`no gathered page in ${WEB_DIR}: run "make web" (or tools/gather-web.sh) first`);
  }
}

// One browser per test file; playwright gives each launch a fresh, temporary
// user-data-dir and removes it on close. `extra` adds flags (the preview's
// tests let audio start without a gesture and use fake audio devices).
async function launch(extra = []) {
  requireWebDir();
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS.concat(extra)
  });
}

function fileUrl(name = 'index.html') {
  return pathToFileURL(path.join(WEB_DIR, name)).href;
}

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8'
};

// A static server for the gathered folder on an ephemeral port. `extra` maps
// a path to a function returning { type, body } to add or replace files.
async function serve(extra = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const name = url.pathname === '/' ? '/index.html' : url.pathname;
    requests.push(name);
    if (extra[name]) {
      const r = extra[name]();
      res.writeHead(200, { 'content-type': r.type, 'cache-control': 'no-store' });
      res.end(r.body);
      return;
    }
    const file = path.join(WEB_DIR, path.basename(name));
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('not found');
        return;
      }
      res.writeHead(200, {
        'content-type': MIME[path.extname(file)] || 'application/octet-stream',
        'cache-control': 'no-store'
      });
      res.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    url: (name = 'index.html') => `http://127.0.0.1:${port}/${name}`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    })
  };
}

// Everything that goes wrong on a page, collected for a final assertion.
function watch(page) {
  const problems = [];
  const requests = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure() && r.failure().errorText}`));
  page.on('response', (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  page.on('request', (r) => requests.push(r.url()));
  return { problems, requests };
}

// The plugin's bridge as the page has it: the very script the web view's
// helper injects, over a stand-in for the helper's message handler that
// records each event (with the page's clock). window.__push(d) delivers a
// state push through the bridge's dispatcher, as the helper does for the
// editor.
const BRIDGE_SCRIPT = fs.readFileSync(path.join(ROOT, 'web', 'shared', 'helper', 'bm-bridge.js'), 'utf8');

function standInHelper() {
  const sent = [];
  window.webkit = {
    messageHandlers: {
      bmBridge: {
        postMessage(text) {
          const event = JSON.parse(text);
          sent.push({ id: event.id, obj: event.v, at: performance.now() });
        }
      }
    }
  };
  window.__push = (d) => window.__bmDispatch('bmState', d);
  window.__sent = () => sent.filter((e) => e.id === 'bm').map((e) => e.obj);
}

const pluginBridge = { content: `(${standInHelper})();\n${BRIDGE_SCRIPT}` };

// A state push as the editor builds it (short form unless `full`), every
// host parameter at its default.
function statePush(over = {}, full = false) {
  const d = {
    p: Object.fromEntries(pageTable().params.map((p) => [p.id, pushed(p, p.def)])),
    x: { type: 'meter', inPk: 0, outPk: 0, latency: 83, load: 0, overruns: 0, sr: 48000, live: false, span: 0 },
    peak: 0,
    rms: 0,
    clip: 1,
    bpm: 120,
    playing: false,
    ppq: 0,
    hasPos: false
  };
  if (full) Object.assign(d, { ui: '', sr: 48000, standalone: true });
  for (const k of Object.keys(over)) {
    if (k === 'p' || k === 'x') d[k] = Object.assign({}, d[k], over[k]);
    else d[k] = over[k];
  }
  return d;
}

// A page of the face, optionally inside the stand-in plugin bridge.
// With `clock`, the page runs on playwright's fake clock: time (and with it
// every animation frame) only moves on page.clock.runFor(), which makes the
// scene's glides and decays exactly repeatable.
async function openFace(browser, { hosted = false, viewport = { width: 1000, height: 660 }, url, storage, clock = false } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  if (clock) {
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  if (hosted) await page.addInitScript(pluginBridge);
  if (storage) {
    await page.addInitScript((s) => {
      for (const k of Object.keys(s)) window.localStorage.setItem(k, s[k]);
    }, storage);
  }
  const w = watch(page);
  await page.goto(url || fileUrl());
  if (clock) {
    await page.clock.runFor(50);
    const ok = await page.evaluate(() => !!window.ZarnetLite && !window.ZarnetLite.view().suspended);
    if (!ok) throw new Error('the face did not start');
  } else {
    await page.waitForFunction(() => window.ZarnetLite && !window.ZarnetLite.view().suspended);
  }
  return { context, page, ...w };
}

// Wait for the page to paint n more animation frames.
function frames(page, count = 2) {
  return page.evaluate((n) => new Promise((resolve) => {
    const step = () => (--n <= 0 ? resolve() : requestAnimationFrame(step));
    requestAnimationFrame(step);
  }), count);
}

// Drag from the centre of an element straight up by `dy` screen pixels.
async function dragUp(page, selector, dy, { shift = false } = {}) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - dy, { steps: 6 });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

const dial = (id) => `.liteKnob[data-id="${id}"] .liteDial`;

module.exports = {
  ROOT,
  WEB_DIR,
  ARTIFACTS_DIR,
  launch,
  fileUrl,
  pageTable,
  serve,
  watch,
  pluginBridge,
  statePush,
  openFace,
  frames,
  dragUp,
  dial
};
