'use strict';
// The gathered page as a whole: it loads cleanly from disk and over HTTP with
// its own fonts and nothing from the network, its chassis keeps the designed
// layout, screenshots for review, the gather step itself, and no preview
// inside the plugin.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { ROOT, ARTIFACTS_DIR, launch, openFace, serve, fileUrl, frames } = require('./helpers');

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
      status: 'Preview · loop at 104 BPM', // the preview's own line, in a browser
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

// `make web`: the gather step, then the parameter list the build writes from
// the C++ tables, beside the gathered files.
const BUILD_DIR = path.dirname(path.resolve(process.env.ZARNET_RENDER || path.join(ROOT, 'build', 'zarnet-render')));
const WRITTEN = ['zarnet-params.js'];

test('the gather step builds one flat folder with the fonts and their licences', () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'bm-web-'));
  try {
    const dir = path.join(out, 'web');
    execFileSync('bash', [path.join(ROOT, 'tools', 'gather-web.sh'), dir], { stdio: 'pipe' });
    for (const w of WRITTEN) assert.ok(!fs.existsSync(path.join(dir, w)), `${w} is the build's, not the gather's`);
    execFileSync(path.join(BUILD_DIR, 'zarnet-params'), ['--js', path.join(dir, 'zarnet-params.js')], { stdio: 'pipe' });
    const files = fs.readdirSync(dir).sort();
    const sources = ['shared', 'zarnet'].flatMap((d) => fs.readdirSync(path.join(ROOT, 'web', d), { withFileTypes: true })
      .filter((e) => e.isFile()).map((e) => e.name));
    for (const s of sources) {
      assert.ok(files.includes(s), `${s} gathered`);
      const src = fs.existsSync(path.join(ROOT, 'web', 'shared', s)) ? 'shared' : 'zarnet';
      assert.ok(fs.readFileSync(path.join(dir, s)).equals(fs.readFileSync(path.join(ROOT, 'web', src, s))));
    }
    // The scripts the web view's helper injects are the helper's, not the page's.
    for (const s of fs.readdirSync(path.join(ROOT, 'web', 'shared', 'helper'))) assert.ok(!files.includes(s), `${s} left out`);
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

// The preview itself is tested in preview.test.js; here only that the plugin
// never gets one.
test('inside the plugin the face creates no preview and shows no preview controls', async () => {
  const f = await openFace(browser, { hosted: true });
  try {
    // A browser's face has its preview and controls from the moment its
    // script has run; once the face has drawn a frame, nothing of its
    // start-up is left to come, so their absence here is final.
    await f.page.waitForFunction(() => window.ZarnetLite.view().frames > 0);
    assert.equal(await f.page.evaluate(() => window.ZarnetLite.preview), null);
    assert.equal(await f.page.evaluate(() => typeof window.Velmora.preview), 'function', 'the preview scripts are loaded');
    assert.equal(await f.page.locator('#play, #source').count(), 0);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.context.close();
  }
});
