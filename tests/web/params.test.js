'use strict';
// The page's parameter list is the plugin's. The build writes the list from
// the C++ tables (zarnet-params.js, gathered beside the page); here it is held
// against the plugin's own description as zarnet-render reports it (the
// records the plugin makes from those tables), in the page a browser opens
// from build/web and in the preview's copy of the engine. A parameter added
// to, changed in or dropped from one side and not the other fails here, and
// so does a gathered page left over from older tables.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { ROOT, launch, openFace, pageTable } = require('./helpers');
const { pageFunctions, workletScope } = require('./worklet-rig');

const RENDER = path.resolve(process.env.ZARNET_RENDER || path.join(ROOT, 'build', 'zarnet-render'));
const plugin = (full) => JSON.parse(execFileSync(RENDER, full ? ['--params', '--full'] : ['--params'], { encoding: 'utf8' }));

// The engine's frame, not its own code, reads these settings (mix, output, bypass).
const FRAME_SETTINGS = ['mix', 'out', 'bypass'];

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

function sameSpecs(got, want, what) {
  assert.deepEqual(got.map((s) => s.id), want.map((s) => s.id), what + ': the ids in order');
  want.forEach((w, i) => {
    const g = got[i];
    for (const k of ['name', 'kind', 'unit', 'curve']) assert.equal(g[k], w[k], `${what} ${w.id}: ${k}`);
    for (const k of ['min', 'max', 'def']) assert.equal(Math.fround(g[k]), Math.fround(w[k]), `${what} ${w.id}: ${k}`);
    assert.deepEqual(g.choices || null, w.choices || null, `${what} ${w.id}: choices`);
  });
}

test('the gathered list is the plugin\'s host parameters and engine settings', () => {
  const table = pageTable();
  sameSpecs(table.params, plugin(false), 'host parameters');
  sameSpecs(table.settings, plugin(true), 'engine settings');
  assert.ok(table.params.some((p) => p.id === table.bypass && p.kind === 'toggle'), 'the bypass is a host switch');
  for (const id of Object.keys(table.fixed)) {
    assert.ok(table.settings.some((s) => s.id === id), 'a fixed setting the engine has: ' + id);
    assert.ok(!table.params.some((p) => p.id === id), 'a fixed setting is no host parameter: ' + id);
  }
});

test('the page in a browser shows the plugin\'s host parameters', async () => {
  const want = plugin(false);
  const f = await openFace(browser);
  try {
    const page = await f.page.evaluate(() => {
      const kit = window.ZarnetLite.kit, specs = [];
      Object.keys(kit.specs).forEach((id) => {
        const s = kit.specs[id];
        specs.push({ id, label: s.label, min: s.min, max: s.max, def: s.def, log: !!s.log, choices: s.choices || null });
      });
      const controls = [...document.querySelectorAll('.liteControls [data-id]')].map((e) => e.dataset.id);
      const divs = window.ZarnetLite.DIVS.map((d) => d.name);
      return { specs, controls, divs, bypassStart: kit.v.bypass, hasSwitch: !!document.getElementById('litePower') };
    });
    const plate = want.filter((p) => p.id !== 'bypass');
    assert.deepEqual(page.specs.map((s) => s.id), plate.map((p) => p.id), 'a control per host parameter, in host order');
    assert.deepEqual(page.controls, plate.map((p) => p.id), 'the plate shows them in host order');
    plate.forEach((p, i) => {
      const s = page.specs[i];
      assert.equal(s.label, p.name, p.id + ': the name hosts show');
      assert.equal(Math.fround(s.min), Math.fround(p.min), p.id + ': min');
      assert.equal(Math.fround(s.max), Math.fround(p.max), p.id + ': max');
      assert.equal(Math.fround(s.def), Math.fround(p.def), p.id + ': default');
      assert.equal(s.log, p.mapping === 'log', p.id + ': a knob on the host\'s curve');
      assert.deepEqual(s.choices, p.kind === 'choice' ? p.choices : null, p.id + ': choices');
    });
    // The cycle under the Note menu counts the beats of the choice shown.
    assert.deepEqual(page.divs, want.find((p) => p.id === 'div').choices, 'the face\'s note values are the Note\'s choices');
    const bypass = want.find((p) => p.id === 'bypass');
    assert.ok(page.hasSwitch, 'the bypass is the on/off switch');
    assert.equal(page.bypassStart, bypass.def);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.context.close();
  }
});

test('the preview\'s engine takes the engine\'s settings, ranges and choices', () => {
  const settings = plugin(true);
  const M = pageFunctions().velmoraZarnetMath();
  const Zarnet = workletScope().registered['velmora-zarnet'];
  const own = Zarnet.SETTINGS;
  assert.deepEqual(Object.keys(own).sort(), settings.map((s) => s.id).filter((id) => !FRAME_SETTINGS.includes(id)).sort(),
    'the preview engine reads every setting the engine reads');
  for (const s of settings) {
    const d = own[s.id];
    if (!d) continue;
    if (s.kind === 'range') {
      assert.equal(Math.fround(d.min), Math.fround(s.min), s.id + ': min');
      assert.equal(Math.fround(d.max), Math.fround(s.max), s.id + ': max');
    } else if (s.kind === 'choice') {
      assert.equal(d.options.length, s.choices.length, s.id + ': as many options as the engine\'s choices');
      assert.deepEqual([...M.CHOICE_KEYS[s.id]], [...d.options], s.id + ': the page names its options as the preview does');
    } else {
      assert.equal(d.bool, true, s.id + ': a switch');
    }
  }
  // The division's keys name the engine's choices (its beats follow them).
  assert.deepEqual([...M.CHOICE_KEYS.div.map((k) => M.DIVS[k].name)], settings.find((s) => s.id === 'div').choices);
});
