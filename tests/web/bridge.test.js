'use strict';
// The page inside the plugin: the web view's own bridge, over a stand-in for
// the helper that records every event the page emits and delivers state
// pushes as the editor does.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openFace, statePush, dragUp, dial, frames } = require('./helpers');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const sent = (page) => page.evaluate(() => window.__sent());
const push = (page, state) => page.evaluate((d) => window.__push(d), state);
const v = (page, name) => page.evaluate((id) => window.ZarnetLite.kit.v[id], name);

async function withHostedFace(opts, fn) {
  // At the designed size the plugin's view shows the face at 100 %.
  const f = await openFace(browser, { hosted: true, viewport: { width: 900, height: 560 }, ...opts });
  try {
    await fn(f);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.context.close();
  }
}

test('"ready" comes first; before the first push only gestures reach the plugin', async () => {
  await withHostedFace({}, async ({ page }) => {
    assert.equal(await page.evaluate(() => window.BMHost.active), true);
    let out = await sent(page);
    assert.deepEqual(out[0], { t: 'ready' });
    assert.deepEqual(out.slice(1), [{ t: 'zoom', v: 1 }]);

    await dragUp(page, dial('res'), 30);
    await page.evaluate(() => window.BMHost.saveUi('remember me'));
    out = await sent(page);
    assert.deepEqual(out.slice(2), [
      { t: 'grab', id: 'res', v: true },
      { t: 'grab', id: 'res', v: false }
    ]);
    // The face moved locally, but the plugin's first push wins over it.
    assert.ok((await v(page, 'res')) > 35);
    await push(page, statePush({}, true));
    assert.equal(await v(page, 'res'), 35);
    assert.equal(await page.evaluate(() => window.BMHost.started), true);
    assert.equal(await page.evaluate(() => window.BMHost.sr), 48000);
  });
});

test('a drag sends its values inside one gesture; wheel, keys and double click send without one', async () => {
  await withHostedFace({}, async ({ page }) => {
    await push(page, statePush({ p: { res: 0, depth: 3.5, mix: 100 } }, true));
    const n0 = (await sent(page)).length;

    await dragUp(page, dial('res'), 90);
    let out = (await sent(page)).slice(n0);
    assert.deepEqual(out[0], { t: 'grab', id: 'res', v: true });
    assert.deepEqual(out[out.length - 1], { t: 'grab', id: 'res', v: false });
    const sets = out.slice(1, -1);
    assert.ok(sets.length >= 2, 'several values during the drag');
    for (const e of sets) {
      assert.equal(e.t, 'set');
      assert.equal(e.id, 'res');
      assert.equal(typeof e.v, 'number');
    }
    assert.ok(Math.abs(sets[sets.length - 1].v - 50) < 0.3);
    assert.ok(sets.every((e, i) => i === 0 || e.v > sets[i - 1].v), 'values rise with the drag');

    // Wheel up on "mix" at 100: clamped, nothing sent at all.
    const n1 = (await sent(page)).length;
    await page.hover(dial('mix'));
    await page.mouse.wheel(0, -100);
    await frames(page, 1);
    assert.deepEqual((await sent(page)).slice(n1), []);

    // Double click on "depth" at 3.5: its default goes out with no gesture open.
    const n2 = (await sent(page)).length;
    await page.dblclick(dial('depth'));
    out = (await sent(page)).slice(n2);
    const sets2 = out.filter((e) => e.t === 'set');
    assert.deepEqual(sets2, [{ t: 'set', id: 'depth', v: 2 }]);
    let open = 0;
    for (const e of out) {
      if (e.t === 'grab') open += e.v ? 1 : -1;
      if (e.t === 'set') assert.equal(open, 0, 'no gesture open while the default is sent');
    }

    // A key press sends one value and no gesture.
    const n3 = (await sent(page)).length;
    await page.focus(dial('res'));
    await page.keyboard.press('ArrowDown');
    out = (await sent(page)).slice(n3);
    assert.equal(out.length, 1);
    assert.equal(out[0].t, 'set');
    assert.ok(Math.abs(out[0].v - ((await v(page, 'res')))) < 1e-12);

    // Menus send the index, the on/off button "bypass" as a number.
    const n4 = (await sent(page)).length;
    await page.selectOption('.liteMenu[data-id="div"] select', '7');
    await page.click('#litePower');
    assert.deepEqual((await sent(page)).slice(n4), [
      { t: 'set', id: 'div', v: 7 },
      { t: 'set', id: 'bypass', v: 1 }
    ]);
  });
});

test('the plugin\'s echo of a value the face has just moved is ignored for 250 ms', async () => {
  await withHostedFace({ clock: true }, async ({ page }) => {
    await push(page, statePush({}, true));
    await page.focus(dial('freq'));
    await page.keyboard.press('ArrowUp');
    const moved = await v(page, 'freq');
    assert.ok(moved > 900);
    assert.equal(await page.evaluate(() => window.BMHost.fresh('freq')), false);

    // 100 ms later the plugin still reports the old value: the knob stays.
    await page.clock.runFor(100);
    await push(page, statePush({ p: { freq: 900, res: 60 } }));
    assert.equal(await v(page, 'freq'), moved);
    assert.equal(await v(page, 'res'), 60, 'other values still follow the plugin');

    await page.clock.runFor(160);
    assert.equal(await page.evaluate(() => window.BMHost.fresh('freq')), true);
    await push(page, statePush({ p: { freq: 900, res: 60, bypass: true } }));
    assert.equal(await v(page, 'freq'), 900);
    assert.equal(await page.textContent('#litePower'), 'Off');
    assert.equal(await page.getAttribute('#litePower', 'aria-pressed'), 'false');

    // Values that are neither numbers nor booleans, or no "p", change nothing.
    await push(page, statePush({ p: { freq: '440', res: null } }));
    await push(page, { x: {}, bpm: 120 });
    await push(page, 'not an object');
    assert.equal(await v(page, 'freq'), 900);
    assert.equal(await v(page, 'res'), 60);
  });
});

test('the window menu asks for a window size once per change', async () => {
  await withHostedFace({}, async ({ page }) => {
    await push(page, statePush({}, true));
    const zooms = async () => (await sent(page)).filter((e) => e.t === 'zoom').map((e) => e.v);
    assert.deepEqual(await zooms(), [1]);
    const pick = (choice) => page.evaluate((value) => {
      const s = document.getElementById('winSize');
      s.value = value;
      s.dispatchEvent(new Event('change'));
    }, choice);
    await pick('1.25');
    await pick('1.25');
    assert.deepEqual(await zooms(), [1, 1.25]);
    await pick('fit');
    await pick('1');
    await pick('fit');
    assert.deepEqual(await zooms(), [1, 1.25, 1]);
    await pick('0.75');
    assert.deepEqual(await zooms(), [1, 1.25, 1, 0.75]);
    // Writing a zoom has no effect inside the plugin: the face stays fitted to the view.
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom), '1');
    const box = await page.locator('#app').boundingBox();
    assert.deepEqual([box.width, box.height], [900, 560]);
  });
});

test('the face is fitted to the view and to the share the plugin says it shows', async () => {
  const scaleOf = (page) => page.evaluate(() => Number(getComputedStyle(document.getElementById('app')).zoom));
  // [view, clip, wanted scale]
  const cases = [
    [{ width: 1350, height: 840 }, 1, 1.5],
    [{ width: 1000, height: 560 }, 1, 1.0],
    [{ width: 1350, height: 840 }, 0.5, 0.75]
  ];
  for (const [viewport, clip, want] of cases) {
    await withHostedFace({ viewport }, async ({ page }) => {
      await push(page, statePush({ clip }, true));
      await frames(page, 2);
      assert.ok(Math.abs((await scaleOf(page)) - want) < 1e-9, `${viewport.width}x${viewport.height} clip ${clip}`);
      const box = await page.locator('#app').boundingBox();
      assert.ok(Math.abs(box.x) < 0.5 && Math.abs(box.y) < 0.5, 'at the top left');
      assert.ok(Math.abs(box.width - 900 * want) < 1 && Math.abs(box.height - 560 * want) < 1);
      const body = await page.evaluate(() => [document.body.style.width, document.body.style.height]);
      assert.deepEqual(body, [`${viewport.width * clip}px`, `${viewport.height * clip}px`]);
      // The scene's drawing follows the true scale.
      const view = await page.evaluate(() => window.ZarnetLite.view());
      assert.ok(Math.abs(view.res - want) < 1e-9);
      assert.equal(view.W, 860);

      // A clip outside (0.2, 1] is ignored.
      await push(page, statePush({ clip: 0.1 }));
      assert.ok(Math.abs((await scaleOf(page)) - want) < 1e-9);
    });
  }
});

// A view of another shape than the face leaves a strip of the editor's own
// background beside the fitted face: nothing of the face may show there.
test('beside the fitted face a view of another shape shows only the editor\'s background', async () => {
  const BG = [5, 5, 6]; // #050506
  for (const viewport of [{ width: 1000, height: 560 }, { width: 900, height: 700 }, { width: 1200, height: 600 }, { width: 700, height: 560 }]) {
    await withHostedFace({ viewport }, async ({ page }) => {
      await push(page, statePush({}, true));
      await frames(page, 2);
      const shot = await page.screenshot();
      const r = await page.evaluate(async ([b64, bg]) => {
        const a = document.getElementById('app').getBoundingClientRect();
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const c = new OffscreenCanvas(bmp.width, bmp.height);
        const x = c.getContext('2d', { willReadFrequently: true });
        x.drawImage(bmp, 0, 0);
        const d = x.getImageData(0, 0, bmp.width, bmp.height).data;
        // Beyond the face's last (possibly partly covered) pixel column and row.
        const right = Math.ceil(a.right), bottom = Math.ceil(a.bottom);
        let outside = 0;
        const stray = [];
        for (let py = 0; py < bmp.height; py++) {
          for (let px = 0; px < bmp.width; px++) {
            if (px < right && py < bottom) continue;
            outside++;
            const i = 4 * (py * bmp.width + px);
            const off = Math.max(Math.abs(d[i] - bg[0]), Math.abs(d[i + 1] - bg[1]), Math.abs(d[i + 2] - bg[2]));
            if (off > 2) stray.push([px, py, d[i], d[i + 1], d[i + 2]]);
          }
        }
        return { right, bottom, outside, stray };
      }, [shot.toString('base64'), BG]);
      assert.ok(r.outside > 0, 'the view is wider or taller than the face');
      const stray = r.stray;
      assert.equal(stray.length, 0,
        `${viewport.width} x ${viewport.height}: ${stray.length} pixels beside the face (${r.right} x ${r.bottom}) are not the background, ` +
        `e.g. ${JSON.stringify(stray.slice(0, 4))}`);
    });
  }
});

test('knob drags measure face pixels at the plugin\'s window scale', async () => {
  await withHostedFace({ viewport: { width: 1350, height: 840 } }, async ({ page }) => {
    await push(page, statePush({ p: { freq: 20 } }, true));
    await dragUp(page, dial('freq'), 135);
    const f = await v(page, 'freq');
    assert.ok(Math.abs(f / Math.sqrt(20 * 20000) - 1) < 0.01, `freq ${f}`);
  });
});

test('page text, engine messages and the stream of pushes', async () => {
  await withHostedFace({}, async ({ page }) => {
    await push(page, statePush({}, true));
    await page.evaluate(() => {
      window.BMHost.saveUi('x'.repeat(9000));
      window.BMHost.saveUi('😀'.repeat(8001)); // characters, not UTF-16 units
      window.BMHost.msg({ type: 'set', k: 'x', v: new Float32Array([1.5, -2]), n: 3 });
    });
    const out = (await sent(page)).slice(-3);
    assert.equal(out[0].t, 'ui');
    assert.equal(out[0].v, 'x'.repeat(8000));
    assert.equal([...out[1].v].length, 8000);
    assert.deepEqual(out[2], { t: 'msg', v: { type: 'set', k: 'x', v: [1.5, -2], n: 3 } });

    // A push that makes the face throw does not stop the pushes after it.
    await page.evaluate(() => {
      const bad = { clip: 1 };
      Object.defineProperty(bad, 'p', { get() { throw new Error('broken push'); } });
      window.__push(bad);
    });
    await push(page, statePush({ p: { res: 77 } }));
    assert.equal(await v(page, 'res'), 77);

    // Inside the plugin the footer's status and the preview controls are gone.
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('liteStatus')).visibility), 'hidden');
    assert.equal(await page.locator('#play').count(), 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('hosted')), true);
  });
});

test('waiting() turns true a second after the last push, and never in a browser', async () => {
  await withHostedFace({ clock: true }, async ({ page }) => {
    const waiting = () => page.evaluate(() => window.ZarnetLite.kit.waiting());
    const opened = await page.evaluate(() => performance.now());
    if (opened <= 1000) {
      assert.equal(await waiting(), false, 'just opened');
      await page.clock.runFor(1050 - opened);
    }
    assert.equal(await waiting(), true, 'no push for over a second since the page opened');
    await push(page, statePush({}, true));
    assert.equal(await waiting(), false);
    await page.clock.runFor(600);
    await push(page, statePush());
    await page.clock.runFor(600);
    assert.equal(await waiting(), false, '600 ms after the last push');
    await page.clock.runFor(450);
    assert.equal(await waiting(), true);
  });

  const f = await openFace(browser, { clock: true });
  try {
    await f.page.clock.runFor(2000);
    assert.equal(await f.page.evaluate(() => window.ZarnetLite.kit.waiting()), false);
    assert.equal(await f.page.evaluate(() => window.BMHost.active), false);
  } finally {
    await f.context.close();
  }
});
