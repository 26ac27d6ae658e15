'use strict';
// The face kit and the window-size menu in an ordinary browser (page opened
// from disk): knob mapping and input, menus, the on/off button, zooming.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openFace, dragUp, dial, frames } = require('./helpers');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const v = (page, name) => page.evaluate((id) => window.ZarnetLite.kit.v[id], name);
const setV = (page, name, value) => page.evaluate(([id, x]) => window.ZarnetLite.kit.set(id, x), [name, value]);
const logMid = Math.sqrt(20 * 20000); // the middle of a logarithmic 20 Hz .. 20 kHz travel

async function withFace(opts, fn) {
  const f = await openFace(browser, opts);
  try {
    await fn(f);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.context.close();
  }
}

test('a 90-pixel drag from the lowest value reaches the middle of the travel, at any window scale', async () => {
  const cases = [
    { size: '1', px: 90 },
    { size: '1.5', px: 135 }
  ];
  for (const c of cases) {
    await withFace({ viewport: { width: 1400, height: 900 } }, async ({ page }) => {
      await page.selectOption('#winSize', c.size);
      const zoom = await page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom);
      assert.equal(Number(zoom), Number(c.size));

      await setV(page, 'res', 0);
      await dragUp(page, dial('res'), c.px);
      assert.ok(Math.abs((await v(page, 'res')) - 50) < 0.3, `res at ${c.size}: ${await v(page, 'res')}`);

      await setV(page, 'freq', 20);
      await dragUp(page, dial('freq'), c.px);
      const f = await v(page, 'freq');
      assert.ok(Math.abs(f / logMid - 1) < 0.01, `freq at ${c.size}: ${f}`);
      assert.equal(await page.textContent('.liteKnob[data-id="freq"] .liteVal'), `${Math.round(f)} Hz`);
    });
  }
});

test('with Shift held a drag moves four times finer: 700 pixels cover the whole travel', async () => {
  await withFace({ viewport: { width: 1000, height: 1700 } }, async ({ page }) => {
    await setV(page, 'res', 0);
    await dragUp(page, dial('res'), 350, { shift: true });
    assert.ok(Math.abs((await v(page, 'res')) - 50) < 0.3, `half: ${await v(page, 'res')}`);

    await setV(page, 'res', 0);
    await dragUp(page, dial('res'), 700, { shift: true });
    assert.equal(await v(page, 'res'), 100);

    // Pressing Shift halfway through a drag does not make the knob jump.
    await setV(page, 'res', 0);
    const box = await page.locator(dial('res')).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 36, { steps: 3 });
    const before = await v(page, 'res');
    await page.keyboard.down('Shift');
    await page.mouse.move(x, y - 37);
    const after = await v(page, 'res');
    await page.mouse.move(x, y - 37 - 70, { steps: 3 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    assert.ok(Math.abs(before - 20) < 0.3, `before Shift: ${before}`);
    assert.ok(Math.abs(after - before) < 0.5, `jumped from ${before} to ${after}`);
    assert.ok(Math.abs((await v(page, 'res')) - (before + 10)) < 0.6, `fine part: ${await v(page, 'res')}`);
  });
});

test('wheel, keys and double click step the knobs and stay within range', async () => {
  await withFace({}, async ({ page }) => {
    const wheel = async (id, dy) => {
      await page.hover(dial(id));
      await page.mouse.wheel(0, dy);
      await frames(page, 1);
    };
    // [knob, start, action, expected]
    const cases = [
      ['mix', 100, () => wheel('mix', -100), 100],            // up at the top: clamped
      ['mix', 100, () => wheel('mix', 100), 99],              // down one step of 1 %
      ['res', 0, () => wheel('res', 100), 0],                 // down at the bottom: clamped
      ['res', 35, () => page.keyboard.press('ArrowUp'), 37],
      ['res', 35, () => page.keyboard.press('ArrowRight'), 37],
      ['res', 35, () => page.keyboard.press('ArrowLeft'), 33],
      ['res', 35, () => page.keyboard.press('Shift+ArrowDown'), 34.5],
      ['depth', 3.5, () => page.dblclick(dial('depth')), 2],
      ['freq', 5000, () => page.dblclick(dial('freq')), 900]
    ];
    for (const [id, start, act, want] of cases) {
      await setV(page, id, start);
      await page.focus(dial(id));
      await act();
      const got = await v(page, id);
      assert.ok(Math.abs(got - want) < 1e-9, `${id} from ${start}: ${got}, wanted ${want}`);
    }
    // The page itself did not scroll under the wheel.
    assert.equal(await page.evaluate(() => window.scrollY), 0);
  });
});

test('knobs are sliders with their label as name and the display text as value', async () => {
  await withFace({}, async ({ page }) => {
    const expect = [
      ['freq', 'Frequency', 1234.5, '1.23 kHz'],
      ['freq', 'Frequency', 12345, '12.3 kHz'],
      ['freq', 'Frequency', 999.4, '999 Hz'],
      ['res', 'Resonance', 42.6, '43 %'],
      ['depth', 'Depth', 2.25, '2.3 oct'],
      ['mix', 'Mix', 7, '7 %']
    ];
    for (const [id, label, x, text] of expect) {
      await setV(page, id, x);
      const el = page.locator(dial(id));
      assert.equal(await el.getAttribute('role'), 'slider');
      assert.equal(await el.getAttribute('aria-label'), label);
      assert.equal(await el.getAttribute('aria-valuetext'), text);
      assert.equal(await el.getAttribute('tabindex'), '0');
      assert.equal(await page.textContent(`.liteKnob[data-id="${id}"] .liteVal`), text);
    }
    // A value outside the range is clamped by the kit.
    await setV(page, 'freq', 50000);
    assert.equal(await v(page, 'freq'), 20000);
    await setV(page, 'res', -3);
    assert.equal(await v(page, 'res'), 0);
  });
});

test('the Note menu and the on/off button', async () => {
  await withFace({}, async ({ page }) => {
    const names = await page.$$eval('.liteMenu[data-id="div"] option', (os) => os.map((o) => o.textContent));
    assert.deepEqual(names, ['4 bars', '2 bars', '1 bar', '1/2', '1/4', '1/8', '1/8 T', '1/16']);
    assert.equal(await page.inputValue('.liteMenu[data-id="div"] select'), '4');

    await page.selectOption('.liteMenu[data-id="div"] select', { label: '1/8 T' });
    assert.equal(await v(page, 'div'), 6);
    // 104 BPM (the preview loop) and a third of a beat.
    assert.equal(await page.textContent('#zCycle'), `${Math.round(60000 / 104 / 3)} ms`);

    await page.evaluate(() => window.ZarnetLite.kit.set('div', 1));
    assert.equal(await page.inputValue('.liteMenu[data-id="div"] select'), '1');

    const power = page.locator('#litePower');
    assert.equal(await power.getAttribute('aria-pressed'), 'true');
    assert.equal(await power.textContent(), 'On');
    await power.click();
    assert.equal(await v(page, 'bypass'), 1);
    assert.equal(await power.getAttribute('aria-pressed'), 'false');
    assert.equal(await power.textContent(), 'Off');
    await power.click();
    assert.equal(await v(page, 'bypass'), 0);
    assert.equal(await power.textContent(), 'On');
  });
});

test('window menu: sizes, the remembered choice and a stored value that is not a size', async () => {
  const zoomOf = (page) => page.evaluate(() => Number(document.getElementById('app').style.zoom));

  // 100 % in a window smaller than the design shrinks the face to fit.
  await withFace({ viewport: { width: 800, height: 500 } }, async ({ page }) => {
    const want = Math.min(1, Math.min(800 / 916, 500 / 576));
    assert.ok(Math.abs((await zoomOf(page)) - want) < 1e-5, `zoom ${await zoomOf(page)}`);
    const opts = await page.$$eval('#winSize option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(opts, [
      ['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'],
      ['1.25', '125 %'], ['1.5', '150 %'], ['fit', 'Fit']
    ]);
    assert.equal(await page.getAttribute('#winSize', 'title'), 'Window size — designed at 900 × 560');
  });

  // "Fit" in a large window is capped at 200 %.
  await withFace({ viewport: { width: 2000, height: 1400 }, storage: { 'bmwin2.bm-zarnet-lite': 'fit' } }, async ({ page }) => {
    assert.equal(await zoomOf(page), 2);
    assert.equal(await page.inputValue('#winSize'), 'fit');
  });

  // A stored "2" is no menu value: it reads as 100 %.
  await withFace({ storage: { 'bmwin2.bm-zarnet-lite': '2' } }, async ({ page }) => {
    assert.equal(await page.inputValue('#winSize'), '1');
    assert.equal(await zoomOf(page), 1);
  });

  // A choice is remembered across a reload, and the canvas keeps its
  // designed size in CSS pixels while its resolution follows the zoom (in a
  // window that can show 125 %).
  await withFace({ viewport: { width: 1300, height: 800 } }, async ({ page }) => {
    await page.selectOption('#winSize', '1.25');
    assert.equal(await page.evaluate(() => localStorage.getItem('bmwin2.bm-zarnet-lite')), '1.25');
    await page.reload();
    await page.waitForFunction(() => window.ZarnetLite && !window.ZarnetLite.view().suspended);
    assert.equal(await zoomOf(page), 1.25);
    const view = await page.evaluate(() => window.ZarnetLite.view());
    assert.equal(view.W, 860);
    assert.equal(view.H, 302);
    assert.equal(view.canvasW, Math.round(860 * 1.25));
    assert.equal(view.canvasH, Math.round(302 * 1.25));
  });
});

test('a knob shows its focus ring after Tab and arrow keys, never after a mouse drag', async () => {
  // The ring's look: the knob's outline as drawn, not just which element has the focus.
  const ring = (page) => page.evaluate(() => {
    const a = document.activeElement;
    const s = getComputedStyle(a);
    return { id: a.parentNode.dataset.id, ring: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 };
  });
  for (const hosted of [false, true]) {
    await withFace({ hosted }, async ({ page }) => {
      const where = hosted ? 'inside the plugin' : 'in a browser';
      await dragUp(page, dial('res'), 30);
      assert.deepEqual(await ring(page), { id: 'res', ring: false }, `${where}: after a drag`);
      await page.mouse.click(page.viewportSize().width / 2, 200); // the scene: away from every control
      await page.locator(dial('depth')).click();
      assert.deepEqual(await ring(page), { id: 'depth', ring: false }, `${where}: after a click`);

      // The keyboard: Tab to the next knob, back again, then an arrow key on a clicked knob.
      await page.keyboard.press('Tab');
      assert.deepEqual(await ring(page), { id: 'div', ring: true }, `${where}: Tab onto the Note menu`);
      await page.keyboard.press('Shift+Tab');
      assert.deepEqual(await ring(page), { id: 'depth', ring: true }, `${where}: Shift+Tab back`);
      await dragUp(page, dial('mix'), 10);
      assert.deepEqual(await ring(page), { id: 'mix', ring: false }, `${where}: a drag again`);
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await ring(page), { id: 'mix', ring: true }, `${where}: an arrow key on the dragged knob`);
    });
  }
});
