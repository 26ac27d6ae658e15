/* Zarnet Lite: the product face. It holds the settings and the live values,
 * runs the browser preview, and paces the frames of the scene
 * (zarnet-scene.js), redrawing only what changed (bm-damage.js).
 *
 * Inside the plugin everything follows the state pushes. In a browser the
 * face drives a preview sound when the preview scripts are loaded, and still
 * draws without them: the water rests at the Frequency and the tide at 0.
 *
 * Reads: window.BMLite, window.BmDamage, window.BmPace, window.ZarnetParams,
 *   window.ZarnetPreview, window.ZarnetScene (loaded before it).
 */
window.ZarnetLite = (function () {
  'use strict';

  var DIVS = [
    { name: '4 bars', key: 'b4', beats: 16 },
    { name: '2 bars', key: 'b2', beats: 8 },
    { name: '1 bar', key: 'b1', beats: 4 },
    { name: '1/2', key: 'n2', beats: 2 },
    { name: '1/4', key: 'n4', beats: 1 },
    { name: '1/8', key: 'n8', beats: 0.5 },
    { name: '1/8 T', key: 'n8t', beats: 1 / 3 },
    { name: '1/16', key: 'n16', beats: 0.25 }
  ];
  var LOOP_BPM = 104;        // the preview's drum loop
  var FRESH_MS = 400;        // live values older than this no longer move the scene
  var GLIDE_S = 0.03;        // water and tide glide
  var METER_FLOOR_DB = 54;   // -54 dBFS and below shows an empty meter
  var METER_FALL = 0.03;     // held peaks keep this share per second (about -30 dB/s)
  // The face draws at most 30 frames a second, whatever the display's rate:
  // smooth for a tide and a meter, and half the work of 60 for the web view,
  // which on a machine without a GPU repaints every frame in software.
  var FRAME_MS = 1000 / 30;
  var FRAME_SLACK_MS = 4;    // a display frame due this much early still counts
  // At rest only the ambient motion moves (the swells travel a few pixels a
  // second): 10 frames a second show it as smoothly. With reduced motion it
  // stands, and a face at rest looks again four times a second for what
  // arrives without an event (the plugin refitting the face).
  var REST_MS = 1000 / 10;
  var IDLE_MS = 250;

  function clamp(x, a, b) { return x < a ? a : x > b ? b : x; }
  function isNum(x) { return typeof x === 'number' && !isNaN(x); }

  // The rounded value picks the unit: 999.7 Hz is "1.00 kHz", not "1000 Hz".
  function fmtHz(f) {
    var hz = Math.round(f);
    if (hz < 1000) return hz + ' Hz';
    var k2 = (f / 1000).toFixed(2);
    if (Number(k2) < 10) return k2 + ' kHz';
    return (f / 1000).toFixed(1) + ' kHz';
  }

  function divIndex(x) {
    var i = Math.round(x);
    return isFinite(i) ? clamp(i, 0, DIVS.length - 1) : 4;
  }

  // The plugin's host parameters, from the list the build writes from its
  // C++ tables (zarnet-params.js): the same ids, names, ranges, defaults and
  // choices, in host order. The bypass is the header's on/off button, not a
  // control on the plate. How a value reads is the face's own, by unit.
  var TABLE = window.ZarnetParams;
  var pct = function (x) { return Math.round(x) + ' %'; };
  var FORMATS = {
    Hz: fmtHz,
    '%': pct,
    oct: function (x) { return x.toFixed(1) + ' oct'; }
  };

  var PARAMS = TABLE.params.filter(function (p) { return p.id !== TABLE.bypass; }).map(function (p) {
    var s = { id: p.id, label: p.name, min: p.min, max: p.max, def: p.def };
    if (p.kind === 'choice') s.choices = p.choices.slice();
    else if (p.kind === 'toggle') s.toggle = true;
    else {
      if (p.curve === 'log') s.log = true;
      if (FORMATS[p.unit]) s.fmt = FORMATS[p.unit];
      else if (p.unit) s.unit = p.unit;
    }
    return s;
  });

  // ---- live values from the engine (or the preview) ---------------------
  var live = {
    inPk: 0, outPk: 0,
    cut: [900, 900],
    tide: 0, phase: 0, cycles: 0, rate: 0,
    at: -Infinity
  };
  var tempo = LOOP_BPM;
  var kit = null;

  function peakOf(x) { return isNum(x) && isFinite(x) && x > 0 ? x : 0; }

  function cutOf(x) {
    return isNum(x) ? clamp(x, 10, 30000) : kit.v.freq;
  }

  function take(x) {
    live.inPk = Math.max(live.inPk, peakOf(x.inPk));
    live.outPk = Math.max(live.outPk, peakOf(x.outPk));
    live.cut[0] = cutOf(x.cutL);
    live.cut[1] = cutOf(x.cutR);
    live.tide = isNum(x.lfoL) ? clamp(x.lfoL, -1, 1) : 0;
    live.phase = isNum(x.lfoPh) ? clamp(x.lfoPh, 0, 1) : 0;
    live.cycles = isNum(x.lfoN) && isFinite(x.lfoN) ? Math.trunc(x.lfoN) : 0;
    live.rate = x.rate;
    live.at = performance.now();
    wake();
  }

  function isFresh(now) { return now - live.at < FRESH_MS; }

  function postSettings() { if (player) player.post(); }

  // Something new for the scene to show (bm-pace.js, made further down).
  var pace = null;

  // A glide ends on its target once it is closer than anything the scene can
  // show, instead of creeping on for ever (towards 0 it would take thousands
  // of frames to run out of digits) and keeping the scene awake.
  var LEVEL_SETTLED = 0.001;  // CSS pixels of water level
  var TIDE_SETTLED = 0.0001;  // tide units: the moon moves 26 pixels per unit
  function glide(shown, target, k, settled) {
    var next = shown + (target - shown) * k;
    return Math.abs(target - next) < settled ? target : next;
  }
  function wake() { if (pace) pace.wake(); }

  function onState(d) {
    if (isNum(d.bpm) && isFinite(d.bpm) && d.bpm > 1 && d.bpm !== tempo) {
      tempo = d.bpm;
      wake();
    }
    var x = d.x;
    if (x && typeof x === 'object' && x.type === 'meter' && x.live === true) take(x);
  }

  // ---- the face -----------------------------------------------------------
  var app = document.getElementById('app');
  var canvas = document.getElementById('scene');
  var mIn = document.getElementById('mIn');
  var mOut = document.getElementById('mOut');
  var player = null;  // the browser preview (zarnet-preview.js), outside the plugin

  kit = window.BMLite.init({
    id: 'zarnet-lite',
    name: 'Zarnet',
    tagline: 'Tide filter · Lite',
    full: 'Velmora Zarnet: five types, three circuits, seven LFO shapes, envelope, key',
    preview: 'Preview',
    params: PARAMS,
    onChange: function () {
      paintCycle();
      postSettings();
      wake();
    },
    onState: onState
  });

  // The cycle length, under the Note menu's label.
  var cycleEl = null;
  var noteBox = app && app.querySelector('.liteMenu[data-id="div"]');
  if (noteBox) {
    cycleEl = document.createElement('div');
    cycleEl.className = 'zCycle';
    cycleEl.id = 'zCycle';
    noteBox.appendChild(cycleEl);
  }

  function cycleText(now) {
    var ms = isFresh(now) && live.rate > 0
      ? 1000 / live.rate
      : 60000 / tempo * DIVS[divIndex(kit.v.div)].beats;
    var r = Math.round(ms);
    if (!isFinite(r)) return '';
    return r < 1000 ? r + ' ms' : (ms / 1000).toFixed(2) + ' s';
  }

  function paintCycle() {
    if (!cycleEl) return;
    var t = cycleText(performance.now());
    if (cycleEl.textContent !== t) cycleEl.textContent = t;
  }

  var Scene = window.ZarnetScene;

  // ---- drawing ------------------------------------------------------------
  var ctx = canvas && canvas.getContext ? canvas.getContext('2d') : null;
  var S = {
    g: null, res: 1, z: 1, suspended: true, stat: null,
    shown: [0, 0], tide: 0, turn: 0, first: true,
    t: 0, last: -1, ambientAt: -1, left: '', right: '',
    meters: [null, null], meterTurn: 0, between: false,  // what the meters are to show (see showNextMeter)
    meterShown: [0, 0],  // what the meters show (shares of their height)
    drawn: null,  // what the canvas shows (the scene's model at the last frame drawn)
    full: true,   // the next frame draws the whole scene
    drawnFresh: false,  // whether the live values were fresh at the last frame
    frames: 0     // frames that drew anything since the page started (read by the editor's benchmark)
  };

  function faceScale() {
    var z = parseFloat(window.getComputedStyle(app).zoom);
    return z > 0 && isFinite(z) ? z : 1;
  }

  function sizeCanvas() {
    if (!canvas || !ctx) return;
    var z = faceScale();
    S.z = z;
    var w = canvas.clientWidth, h = canvas.clientHeight;
    if (w < 60 || h < 60) { S.suspended = true; return; }
    var r = Math.min(2.5, (window.devicePixelRatio || 1) * z);
    var pw = Math.round(w * r), ph = Math.round(h * r);
    if (canvas.width !== pw) canvas.width = pw;
    if (canvas.height !== ph) canvas.height = ph;
    S.g = Scene.geometry(w, h);
    S.res = r;
    S.suspended = false;
    buildStatic();
  }

  function buildStatic() {
    S.stat = Scene.staticPicture(S.g, S.res, canvas.width, canvas.height);
    S.full = true;
  }

  // The scene is opaque (its own black under a canvas that fills it), so the
  // face's gradients need not be painted beneath it (bm-lite.css). The hole
  // keeps clear of the scene's rounded corners and of its edge pixels.
  function coverScene() {
    var sec = canvas && canvas.parentNode;
    if (!app || !sec || sec.offsetParent !== app) return;
    var round = parseFloat(window.getComputedStyle(sec).borderTopLeftRadius) || 0;
    var l = sec.offsetLeft + round + 1, r = sec.offsetLeft + sec.offsetWidth - round - 1;
    var t = sec.offsetTop + 1, b = sec.offsetTop + sec.offsetHeight - 1;
    if (r - l < 1 || b - t < 1) { app.style.removeProperty('--lite-covered'); return; }
    var px = function (x, y) { return x + 'px ' + y + 'px'; };
    app.style.setProperty('--lite-covered', 'polygon(evenodd, 0 0, 100% 0, 100% 100%, 0 100%, 0 0, ' +
      [px(l, t), px(l, b), px(r, b), px(r, t), px(l, t)].join(', ') + ')');
  }

  // ---- one frame ------------------------------------------------------------
  // A frame repaints only the parts of the scene that changed since the one
  // before: each such rectangle (whole device pixels) is cleared back to the
  // static picture and the whole scene is drawn again inside it, in the usual
  // order, clipped to it. Inside a rectangle the pixels are exactly those of a
  // full redraw, and outside them the canvas already shows the same picture.
  // The web view then repaints only those small parts of the window instead
  // of the whole scene and the face's gradients beneath it, which is most of
  // what an open editor costs.
  // The readouts' widths (CSS pixels), measured once per text; forgotten
  // when many have gathered (the cutoff's text takes many values) or when
  // the readouts' font arrives.
  var widths = {}, widthCount = 0;

  function textWidth(text) {
    if (!(text in widths)) {
      if (++widthCount > 64) { widths = {}; widthCount = 1; }
      ctx.font = Scene.READOUT_FONT;
      widths[text] = ctx.measureText(text).width;
    }
    return widths[text];
  }

  function sceneModel(now, t) {
    var v = kit.v;
    var cut = isFresh(now) ? Math.sqrt(live.cut[0] * live.cut[1]) : v.freq;
    return Scene.model(S.g, {
      t: t,
      v: v,
      tide: S.tide,
      angle: wheelAngle(),
      shown: S.shown,
      left: DIVS[divIndex(v.div)].name + '  ·  ' + fmtHz(cut),
      right: Math.round(tempo * 10) / 10 + ' BPM' + (kit.HOST ? '' : ' · preview')
    }, textWidth);
  }

  // Draws what changed since the frame before; answers whether anything but
  // the ambient clock did (the frame before, at its own clock, compared with
  // this one at the same clock). While live values come in (`following`), the
  // scene follows the sound and every change counts without that second look.
  function drawFrame(now, following) {
    var c = ctx, g = S.g, r = S.res;
    var m = sceneModel(now, S.t);
    S.left = m.left;
    S.right = m.right;
    var before = S.drawn;
    var parts = S.full ? null : Scene.changes(g, before, m);
    var real = parts === null || (parts.length > 0 &&
      (following || m.t === before.t || Scene.changes(g, before, sceneModel(now, before.t)).length > 0));
    S.full = false;
    S.drawn = m;
    var rects = window.BmDamage.plan(parts, r, canvas.width, canvas.height);
    if (!rects.length) return real;
    S.frames++;
    for (var k = 0; k < rects.length; k++) {
      var b = rects[k];
      c.save();
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.beginPath();
      c.rect(b[0], b[1], b[2], b[3]);
      c.clip();
      c.clearRect(b[0], b[1], b[2], b[3]);
      if (S.stat) c.drawImage(S.stat, b[0], b[1], b[2], b[3], b[0], b[1], b[2], b[3]);
      c.setTransform(r, 0, 0, r, 0, 0);
      Scene.paint(c, g, m, [b[0] / r, b[1] / r, b[2] / r, b[3] / r]);
      c.restore();
    }
    return real;
  }

  function wheelAngle() {
    var turn = S.turn % 8;
    return turn * 2 * Math.PI / 8;
  }

  // The meters move on the display frames between the scene's, one meter at
  // a time. Whatever the web view repaints at once it repaints as the one
  // rectangle around it all: the two meters stand at either end of the
  // plate, and together (or with the scene) they would have it repaint the
  // plate, its knobs and their shadows, many times the cost of two thin bars.
  // A meter shows the highest of the scene's frames' peaks since it last
  // moved, so no peak is missed while it waits its turn.
  function showNextMeter() {
    S.between = true;
    var i = S.meterTurn, share = S.meters[i];
    S.meterTurn = 1 - i;
    if (share === null) return;
    // A meter that would show what it shows is left alone.
    if (share !== S.meterShown[i]) kit.meter(i ? mOut : mIn, share);
    S.meterShown[i] = share;
    S.meters[i] = null;
  }

  function meterShare(pk) {
    var db = 20 * Math.log10(Math.max(pk, 0.000001));
    return clamp((db + METER_FLOOR_DB) / METER_FLOOR_DB, 0, 1);
  }

  // One frame of the scene (bm-pace.js decides when): `ambient` says whether
  // the ambient clock (the swells, the moon's path, the water's wobble) moves
  // in it. Answers whether anything but that clock changed, so that a scene
  // at rest draws at the rest rate and, with reduced motion, not at all.
  function frame(now, ambient) {
    var dt = S.last < 0 ? 0 : Math.min(0.1, Math.max(0, (now - S.last) / 1000));
    S.last = now;
    if (ambient) {
      S.t += S.ambientAt < 0 ? 0 : Math.min(0.1, Math.max(0, (now - S.ambientAt) / 1000));
      S.ambientAt = now;
    }

    if (S.suspended) { sizeCanvas(); return !S.suspended; }
    // Inside the plugin the face can be refitted without a window event
    // (the plugin reports a new visible share): keep the canvas sharp.
    if (faceScale() !== S.z) sizeCanvas();
    if (!S.stat) buildStatic();

    // The held peaks as this frame finds them, before they fall; a display
    // with no frame between the scene's shows the meters with it (after a
    // rest the next display frame shows them, so this one stays small).
    [live.inPk, live.outPk].forEach(function (pk, i) {
      var share = meterShare(pk);
      S.meters[i] = S.meters[i] === null ? share : Math.max(S.meters[i], share);
    });
    var metersMove = S.meters[0] !== S.meterShown[0] || S.meters[1] !== S.meterShown[1];
    if (!S.between && pace.moving) {
      S.meterTurn = 0;
      showNextMeter();
      showNextMeter();
    }
    S.between = false;
    var fall = Math.pow(METER_FALL, dt);
    live.inPk *= fall;
    live.outPk *= fall;

    var pnow = performance.now();
    var fresh = isFresh(pnow);
    var k = S.first ? 1 : 1 - Math.exp(-dt / GLIDE_S);
    for (var s = 0; s < 2; s++) {
      S.shown[s] = glide(S.shown[s], Scene.levelY(S.g, fresh ? live.cut[s] : kit.v.freq), k, LEVEL_SETTLED);
    }
    S.tide = glide(S.tide, fresh ? live.tide : 0, k, TIDE_SETTLED);
    if (fresh) S.turn = live.cycles + live.phase;
    S.first = false;

    var changed = drawFrame(pnow, fresh);
    S.drawnFresh = fresh;
    paintCycle();
    return changed || metersMove;
  }

  // What a scene at rest may have to draw without being told: the plugin
  // refitting the face, the live values going stale.
  function due() {
    return S.suspended || S.full || faceScale() !== S.z || isFresh(performance.now()) !== S.drawnFresh;
  }

  pace = window.BmPace.create({
    frameMs: FRAME_MS,
    restMs: REST_MS,
    idleMs: IDLE_MS,
    slackMs: FRAME_SLACK_MS,
    frame: frame,
    due: due,
    between: showNextMeter
  });

  // ---- start ----------------------------------------------------------------
  player = window.ZarnetPreview.start({
    kit: kit,
    app: app,
    loopBpm: LOOP_BPM,
    tempo: function () { return tempo; },
    onMeter: take
  });
  postSettings();
  paintCycle();
  function resized() {
    sizeCanvas();
    wake();
  }
  window.addEventListener('resize', resized);
  window.addEventListener('bmwindow', resized);
  sizeCanvas();
  coverScene();
  if (window.ResizeObserver && canvas && canvas.parentNode) {
    new window.ResizeObserver(coverScene).observe(canvas.parentNode);
  }
  if (document.fonts && document.fonts.load) {
    // The readouts only use a face that has been loaded: draw them again
    // once it has (their texts may not change for a long time).
    document.fonts.load(Scene.READOUT_FONT).then(function () {
      widths = {};
      widthCount = 0;
      S.full = true;
      wake();
    }, function () {});
  }
  if (ctx) pace.start();

  // A read-only look at the scene, for the face's own tests and debugging.
  return {
    kit: kit,
    DIVS: DIVS,
    geometry: Scene.geometry,
    levelY: Scene.levelY,
    get preview() { return player ? player.preview : null; },
    view: function () {
      return {
        W: S.g ? S.g.W : 0,
        H: S.g ? S.g.H : 0,
        res: S.res,
        canvasW: canvas ? canvas.width : 0,
        canvasH: canvas ? canvas.height : 0,
        suspended: S.suspended,
        levels: S.shown.slice(),
        tide: S.tide,
        moonY: Scene.moonY(S.tide),
        turn: S.turn,
        angle: wheelAngle(),
        fresh: isFresh(performance.now()),
        tempo: tempo,
        inPk: live.inPk,
        outPk: live.outPk,
        left: S.left,
        right: S.right,
        cycle: cycleEl ? cycleEl.textContent : '',
        frames: S.frames
      };
    }
  };
})();
