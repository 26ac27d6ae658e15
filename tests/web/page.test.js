'use strict';
// The gathered page as a whole: it loads cleanly from disk and over HTTP with
// its own fonts and nothing from the network, its chassis keeps the designed
// layout, screenshots for review, the gather step itself, and the face's
// wiring to a browser preview (a stand-in preview records what it is given).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { ROOT, WEB_DIR, ARTIFACTS_DIR, launch, openFace, serve, fileUrl, frames } = require('./helpers');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const FONTS = ['Italiana-n400.woff2', 'Montserrat-n400.woff2', 'Montserrat-n500.woff2', 'Montserrat-n600.woff2'];

async function loadsCleanly(url, allowed) {
  const f = await openFace(browser, { url });
  try {
    const { page, problems, requests } = f;
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].map((ff) => `${ff.family.replace(/"/g, '')} ${ff.weight} ${ff.status}`).sort();
    });
    assert.deepEqual(faces, [
      'Italiana 400 loaded',
      'Montserrat 400 loaded',
      'Montserrat 500 loaded',
      'Montserrat 600 loaded'
    ]);
    assert.equal(await page.evaluate(() => document.fonts.check('34px Italiana')), true);
    await frames(page, 3);
    for (const font of FONTS) {
      assert.ok(requests.some((r) => r.endsWith(`/${font}`)), `${font} was loaded from the page's folder`);
    }
    for (const r of requests) {
      assert.ok(allowed(r), `request outside the page's own files: ${r}`);
    }
    assert.equal(await page.title(), 'Velmora Zarnet Lite — Brenmoor');
    assert.deepEqual(problems, []);
  } finally {
    await f.context.close();
  }
}

test('the page loads from disk with its fonts, no errors and no outside requests', async () => {
  const base = fileUrl('');
  await loadsCleanly(fileUrl(), (r) => r.startsWith(base) || r.startsWith('data:'));
});

test('the page loads over HTTP with its fonts, no errors and no outside requests', async () => {
  const server = await serve();
  try {
    await loadsCleanly(server.url(), (r) => r.startsWith(`${server.origin}/`) || r.startsWith('data:'));
    for (const font of FONTS) assert.ok(server.requests.includes(`/${font}`));
  } finally {
    await server.close();
  }
});

test('the chassis keeps its designed layout; screenshots at 100 % and 75 %', async () => {
  fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const f = await openFace(browser, { viewport: { width: 1000, height: 660 } });
  try {
    const { page } = f;
    await page.evaluate(() => document.fonts.ready);
    const boxes = await page.evaluate(() => {
      const app = document.getElementById('app');
      const a = app.getBoundingClientRect();
      const rel = (el) => {
        const r = el.getBoundingClientRect();
        return [r.left - a.left, r.top - a.top, r.width, r.height].map((n) => Math.round(n * 10) / 10);
      };
      const q = (s) => app.querySelector(s);
      return {
        app: [a.width, a.height],
        top: rel(q('.liteTop')),
        scene: rel(q('.liteScene')),
        canvas: rel(q('#scene')),
        plate: rel(q('.litePlate')),
        foot: rel(q('.liteFoot')),
        meters: [rel(q('#mIn')), rel(q('#mOut'))],
        knobs: [...app.querySelectorAll('.liteKnob')].map(rel),
        dials: [...app.querySelectorAll('.liteDial')].map(rel),
        board: rel(q('.liteMenu select')),
        labels: [...app.querySelectorAll('.liteCtl .liteLbl')].map((l) => l.textContent)
      };
    });
    assert.deepEqual(boxes.app, [900, 560]);
    assert.deepEqual(boxes.top, [0, 0, 900, 54]);
    assert.deepEqual(boxes.scene, [20, 62, 860, 302]);
    assert.deepEqual(boxes.canvas, boxes.scene);
    assert.deepEqual(boxes.plate, [20, 374, 860, 156]);
    assert.deepEqual(boxes.foot, [0, 530, 900, 30]);
    for (const m of boxes.meters) assert.deepEqual(m.slice(2), [12, 110]);
    assert.equal(boxes.knobs.length, 4);
    for (const k of boxes.knobs) assert.ok(k[2] <= 150, `knob box ${k[2]} wide`);
    for (const d of boxes.dials) assert.deepEqual(d.slice(2), [74, 74]);
    assert.deepEqual(boxes.board.slice(2), [96, 36]);
    assert.deepEqual(boxes.labels, ['Frequency', 'Resonance', 'Depth', 'Note', 'Mix']);
    // Everything sits inside the plate, between the two meters.
    for (const k of boxes.knobs) {
      assert.ok(k[0] > boxes.meters[0][0] + 12 && k[0] + k[2] < boxes.meters[1][0], 'knob between the meters');
      assert.ok(k[1] >= boxes.plate[1] && k[1] + k[3] <= boxes.plate[1] + boxes.plate[3], 'knob inside the plate');
    }

    const header = await page.evaluate(() => ({
      name: document.querySelector('.liteName b').textContent,
      tag: document.querySelector('.liteName .liteTag').textContent,
      seal: document.querySelector('.liteSeal').textContent,
      status: document.getElementById('liteStatus').textContent,
      get: document.querySelector('.liteGet').title
    }));
    assert.deepEqual(header, {
      name: 'Zarnet',
      tag: 'Tide filter · Lite',
      seal: 'Lite · Free',
      status: 'Preview',
      get: 'Velmora Zarnet: five types, three circuits, seven LFO shapes, envelope, key'
    });

    for (const [size, w, h] of [['1', 900, 560], ['0.75', 675, 420]]) {
      await page.selectOption('#winSize', size);
      await frames(page, 3);
      const file = path.join(ARTIFACTS_DIR, `face-${Math.round(Number(size) * 100)}.png`);
      const png = await page.locator('#app').screenshot({ path: file });
      // PNG header: width and height at bytes 16 and 20.
      // The face may sit on a fractional pixel: allow the edge pixel either way.
      assert.ok(Math.abs(png.readUInt32BE(16) - w) <= 1 && Math.abs(png.readUInt32BE(20) - h) <= 1,
        `${png.readUInt32BE(16)} x ${png.readUInt32BE(20)}`);
    }
    assert.deepEqual(f.problems, []);
  } finally {
    await f.context.close();
  }
});

test('the gather step builds one flat folder with the fonts and their licences', () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'bm-web-'));
  try {
    const dir = path.join(out, 'web');
    execFileSync('bash', [path.join(ROOT, 'tools', 'gather-web.sh'), dir], { stdio: 'pipe' });
    const files = fs.readdirSync(dir).sort();
    const sources = ['shared', 'zarnet'].flatMap((d) => fs.readdirSync(path.join(ROOT, 'web', d)));
    for (const s of sources) {
      assert.ok(files.includes(s), `${s} gathered`);
      const src = fs.existsSync(path.join(ROOT, 'web', 'shared', s)) ? 'shared' : 'zarnet';
      assert.ok(fs.readFileSync(path.join(dir, s)).equals(fs.readFileSync(path.join(ROOT, 'web', src, s))));
    }
    for (const font of FONTS) assert.ok(files.includes(font), font);
    const mont = path.join(ROOT, 'node_modules', '@fontsource-variable', 'montserrat', 'files', 'montserrat-latin-wght-normal.woff2');
    const ital = path.join(ROOT, 'node_modules', '@fontsource', 'italiana', 'files', 'italiana-latin-400-normal.woff2');
    for (const w of ['400', '500', '600']) {
      assert.ok(fs.readFileSync(path.join(dir, `Montserrat-n${w}.woff2`)).equals(fs.readFileSync(mont)));
    }
    assert.ok(fs.readFileSync(path.join(dir, 'Italiana-n400.woff2')).equals(fs.readFileSync(ital)));
    const licences = files.filter((f) => f.endsWith('.txt'));
    assert.equal(licences.length, 2);
    for (const l of licences) assert.match(fs.readFileSync(path.join(dir, l), 'utf8'), /SIL Open Font License/);
    assert.ok(fs.readdirSync(dir, { withFileTypes: true }).every((e) => e.isFile()), 'flat: no folders');

    // Everything the page refers to is in the folder, and nothing points outside it.
    const refs = [];
    for (const f of files.filter((n) => /\.(html|css)$/.test(n))) {
      const text = fs.readFileSync(path.join(dir, f), 'utf8');
      for (const m of text.matchAll(/(?:src|href)="([^"]+)"|url\(\s*["']?([^"')]+)["']?\s*\)|@import\s+["']([^"']+)/g)) {
        refs.push(m[1] || m[2] || m[3]);
      }
    }
    assert.ok(refs.length >= 10);
    for (const r of refs) {
      if (r.startsWith('data:')) continue;
      assert.doesNotMatch(r, /^[a-z]+:|^\/\//i, `outside reference ${r}`);
      assert.ok(files.includes(r), `${r} is in the folder`);
    }

    // A second run leaves no file behind that the sources no longer have.
    fs.writeFileSync(path.join(dir, 'stray.txt'), 'mine');
    execFileSync('bash', [path.join(ROOT, 'tools', 'gather-web.sh'), dir], { stdio: 'pipe' });
    assert.deepEqual(fs.readdirSync(dir).sort(), [...files, 'stray.txt'].sort(), 'files it did not write are left alone');
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});

// A stand-in for the preview scripts: it records what the face gives it.
const FAKE_PREVIEW = `
window.velmoraWorkletBase = function velmoraWorkletBase() { return { base: 1 }; };
window.velmoraZarnetMath = function velmoraZarnetMath() { return { math: 1 }; };
window.velmoraZarnetWorklet = function velmoraZarnetWorklet(B, M) { return [B, M]; };
window.Velmora.preview = function (o) {
  const rec = window.__preview = { o: o, posts: [] };
  const p = { post: function (m) { rec.posts.push(JSON.parse(JSON.stringify(m))); } };
  setTimeout(function () { o.onReady(p); }, 0);
  return p;
};`;

async function withPreviewServer(fn) {
  const html = fs.readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8')
    .replace('<script src="velmora.js"></script>', '<script src="velmora.js"></script>\n<script src="fake-preview.js"></script>');
  assert.match(html, /fake-preview\.js/);
  const server = await serve({
    '/index.html': () => ({ type: 'text/html; charset=utf-8', body: html }),
    '/fake-preview.js': () => ({ type: 'text/javascript', body: FAKE_PREVIEW })
  });
  try {
    await fn(server);
  } finally {
    await server.close();
  }
}

test('in a browser the face drives the preview with the Lite\'s settings and follows its meters', async () => {
  await withPreviewServer(async (server) => {
    const f = await openFace(browser, { url: server.url(), clock: true });
    try {
      const { page } = f;
      await page.clock.runFor(50); // the preview reports ready on a later turn
      const got = await page.evaluate(() => {
        const o = window.__preview.o;
        return {
          name: o.name,
          els: Object.keys(o.els).sort().map((k) => [k, o.els[k].tagName, o.els[k].id, o.els[k].type || '']),
          code: o.code,
          status: document.getElementById('liteStatus').textContent,
          sources: [...document.querySelectorAll('#source option')].map((x) => [x.value, x.textContent]),
          play: document.getElementById('play').textContent,
          monitor: [o.els.monitor.min, o.els.monitor.max, getComputedStyle(o.els.monitor).display],
          file: [o.els.file.type, getComputedStyle(o.els.file).display]
        };
      });
      assert.equal(got.name, 'velmora-zarnet');
      assert.deepEqual(got.els, [
        ['file', 'INPUT', '', 'file'],
        ['monitor', 'INPUT', '', 'range'],
        ['play', 'BUTTON', 'play', 'button'],
        ['source', 'SELECT', 'source', 'select-one'],
        ['status', 'SPAN', 'liteStatus', '']
      ]);
      assert.equal(got.status, 'Preview · loop at 104 BPM');
      assert.deepEqual(got.sources, [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file…']]);
      assert.equal(got.play, 'Play');
      assert.deepEqual(got.monitor, ['-60', '6', 'none']);
      assert.deepEqual(got.file, ['file', 'none']);
      // The module: the frame, the maths and the engine, then the engine's registration.
      for (const fn of ['function velmoraWorkletBase', 'function velmoraZarnetMath', 'function velmoraZarnetWorklet']) {
        assert.ok(got.code.includes(fn), fn);
      }
      assert.deepEqual(new Function(`${got.code}; return velmoraZarnetWorklet(velmoraWorkletBase(), velmoraZarnetMath());`)(),
        [{ base: 1 }, { math: 1 }]);

      const lite = {
        freq: 900, res: 35, drive: 0, depth: 2, rate: 0.25, amount: 0, mix: 100, out: -3, tempo: 104,
        phase: 30, sens: 0, attack: 5, release: 150, circuit: 'clean', type: 'lp', slope: 's24',
        shape: 'sine', div: 'n4', sync: true, key: false, bypass: false
      };
      let posts = await page.evaluate(() => window.__preview.posts);
      assert.deepEqual(posts.slice(-2), [{ type: 'state', state: lite }, { type: 'host', bpm: 104 }]);

      // Every change posts the settings again.
      await page.evaluate(() => window.ZarnetLite.kit.set('div', 7));
      await page.click('#litePower');
      posts = await page.evaluate(() => window.__preview.posts);
      assert.deepEqual(posts.slice(-2), [
        { type: 'state', state: { ...lite, div: 'n16', bypass: true } },
        { type: 'host', bpm: 104 }
      ]);

      // The preview's meter messages move the scene without any "live" flag.
      await page.evaluate(() => window.__preview.o.onMessage({
        type: 'meter', inPk: 0.5, outPk: 0.25, cutL: 5000, cutR: 5000, lfoL: 0.5, lfoPh: 0.25, lfoN: 3, rate: 2
      }));
      await page.clock.runFor(34);
      const v = await page.evaluate(() => window.ZarnetLite.view());
      assert.equal(v.fresh, true);
      assert.equal(v.turn, 3.25);
      assert.ok(v.inPk > 0.4 && v.inPk <= 0.5);
      assert.equal(await page.textContent('#zCycle'), '500 ms');
      assert.equal(v.right, '104 BPM · preview');
      assert.deepEqual(f.problems, []);
    } finally {
      await f.context.close();
    }
  });
});

test('inside the plugin the face creates no preview, even when the preview scripts are there', async () => {
  await withPreviewServer(async (server) => {
    const f = await openFace(browser, { url: server.url(), hosted: true });
    try {
      await f.page.waitForTimeout(100);
      assert.equal(await f.page.evaluate(() => window.__preview === undefined), true);
      assert.equal(await f.page.locator('#play, #source').count(), 0);
      assert.deepEqual(f.problems, []);
    } finally {
      await f.context.close();
    }
  });
});
