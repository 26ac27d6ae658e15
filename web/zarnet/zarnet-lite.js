/* Zarnet Lite: the product face and its scene.
 *
 * A tide-mill gate by moonlight. The water standing in each of the gate's two
 * openings is that channel's cutoff (20 Hz at the sill, 20 kHz under the
 * lintel, on a logarithmic scale); the LFO is the tide, with the moon riding
 * on it and the mill wheel turning one paddle per cycle; resonance is a swell
 * standing against the gate, depth the high- and low-water marks on the piers,
 * and mix the moonlight on the water.
 *
 * Inside the plugin everything follows the state pushes. In a browser the
 * face drives a preview sound when the preview scripts are loaded, and still
 * draws without them: the water rests at the Frequency and the tide at 0.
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
  var READOUT_FONT = '500 10px Montserrat, -apple-system, sans-serif';
  // The face draws at most 30 frames a second, whatever the display's rate:
  // smooth for a tide and a meter, and half the work of 60 for the web view,
  // which on a machine without a GPU repaints every frame in software.
  var FRAME_MS = 1000 / 30;
  var FRAME_SLACK_MS = 4;    // a display frame due this much early still counts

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

  var PARAMS = [
    { id: 'freq', label: 'Frequency', min: 20, max: 20000, def: 900, log: true, fmt: fmtHz },
    { id: 'res', label: 'Resonance', min: 0, max: 100, def: 35, fmt: function (x) { return Math.round(x) + ' %'; } },
    { id: 'depth', label: 'Depth', min: 0, max: 5, def: 2, fmt: function (x) { return x.toFixed(1) + ' oct'; } },
    { id: 'div', label: 'Note', min: 0, max: 7, def: 4, choices: DIVS.map(function (d) { return d.name; }) },
    { id: 'mix', label: 'Mix', min: 0, max: 100, def: 100, fmt: function (x) { return Math.round(x) + ' %'; } }
  ];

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
  }

  function isFresh(now) { return now - live.at < FRESH_MS; }

  function onState(d) {
    if (isNum(d.bpm) && isFinite(d.bpm) && d.bpm > 1) tempo = d.bpm;
    var x = d.x;
    if (x && typeof x === 'object' && x.type === 'meter' && x.live === true) take(x);
  }

  // ---- the face -----------------------------------------------------------
  var app = document.getElementById('app');
  var canvas = document.getElementById('scene');
  var mIn = document.getElementById('mIn');
  var mOut = document.getElementById('mOut');
  var preview = null;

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

  // ---- browser preview ----------------------------------------------------
  function workletCode() {
    var fns = [window.velmoraWorkletBase, window.velmoraZarnetMath, window.velmoraZarnetWorklet];
    for (var i = 0; i < fns.length; i++) if (typeof fns[i] !== 'function') return null;
    return fns.map(String).join('\n') +
      '\nvelmoraZarnetWorklet(velmoraWorkletBase(), velmoraZarnetMath());\n';
  }

  // The full engine's settings as the Lite holds them: a clean 24 dB
  // low-pass moved by a tempo-synced sine LFO, no envelope, no key.
  function fullSettings() {
    var v = kit.v;
    return {
      freq: v.freq,
      res: v.res,
      drive: 0,
      depth: v.depth,
      rate: 0.25,
      amount: 0,
      mix: v.mix,
      out: -3,
      tempo: clamp(tempo, 40, 240),
      phase: 30,
      sens: 0,
      attack: 5,
      release: 150,
      circuit: 'clean',
      type: 'lp',
      slope: 's24',
      shape: 'sine',
      div: DIVS[divIndex(v.div)].key,
      sync: true,
      key: false,
      bypass: v.bypass > 0.5
    };
  }

  function postSettings() {
    if (!preview || typeof preview.post !== 'function') return;
    try {
      preview.post({ type: 'state', state: fullSettings() });
      preview.post({ type: 'host', bpm: tempo });
    } catch (e) { /* the preview reports its own failures in the status line */ }
  }

  function startPreview() {
    if (kit.HOST || !window.Velmora || typeof window.Velmora.preview !== 'function') return;
    var code = workletCode();
    var foot = app && app.querySelector('.liteFoot');
    var status = document.getElementById('liteStatus');
    if (!code || !foot) return;

    var get = foot.querySelector('.liteGet');
    function add(node) { foot.insertBefore(node, get); return node; }

    var play = document.createElement('button');
    play.type = 'button';
    play.id = 'play';
    play.className = 'liteBtn';
    play.textContent = 'Play';
    var source = document.createElement('select');
    source.id = 'source';
    source.className = 'liteBtn';
    source.setAttribute('aria-label', 'Sound');
    [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file…']].forEach(function (s) {
      var opt = document.createElement('option');
      opt.value = s[0];
      opt.textContent = s[1];
      source.appendChild(opt);
    });
    var file = document.createElement('input');
    file.type = 'file';
    file.accept = 'audio/*';
    file.className = 'zHidden';
    file.setAttribute('aria-hidden', 'true');
    var monitor = document.createElement('input');
    monitor.type = 'range';
    monitor.min = '-60';
    monitor.max = '6';
    monitor.step = '0.5';
    monitor.value = '0';
    monitor.className = 'mon zHidden';
    monitor.setAttribute('aria-label', 'Monitor level');

    // Play and the menu go before the status so it keeps the rest of the line.
    foot.insertBefore(source, status || foot.firstChild);
    foot.insertBefore(play, source);
    add(file);
    add(monitor);
    if (status) status.textContent = 'Preview · loop at ' + LOOP_BPM + ' BPM';

    try {
      preview = window.Velmora.preview({
        code: code,
        name: 'velmora-zarnet',
        els: { source: source, play: play, monitor: monitor, status: status, file: file },
        onReady: function () { postSettings(); },
        onMessage: function (d) {
          if (d && typeof d === 'object' && d.type === 'meter') take(d);
        }
      });
    } catch (e) {
      preview = null;
      if (status) status.textContent = 'Preview unavailable';
    }
  }

  // ---- scene geometry -----------------------------------------------------
  function geometry(W, H) {
    var cx = Math.round(W / 2);
    var x0 = cx - 168, x1 = cx + 168;
    return {
      W: W, H: H, cx: cx, x0: x0, x1: x1,
      open: [[x0 + 40, x0 + 130], [x1 - 130, x1 - 40]],
      lintel: 88,
      sill: H - 30,
      wallTop: 72,
      horizon: 176,
      wheel: { x: x1 + 68, y: H - 44, r: 36 },
      house: { x0: x1 + 116, x1: W - 30, top: 118, ridge: 80 },
      moonX: 160
    };
  }

  function levelY(g, f) {
    var k = Math.log(f / 20) / Math.log(1000);
    if (!(k > 0)) k = 0; // also NaN from a broken value: rest at the sill
    if (k > 1) k = 1;
    return g.sill - k * (g.sill - g.lintel);
  }

  // ---- drawing ------------------------------------------------------------
  var ctx = canvas && canvas.getContext ? canvas.getContext('2d') : null;
  var S = {
    g: null, res: 1, z: 1, suspended: true, stat: null,
    shown: [0, 0], tide: 0, turn: 0, first: true,
    t: 0, last: -1, due: -1, left: '', right: '',
    meters: [null, null], meterTurn: 0, between: false,  // what the meters are to show (see showNextMeter)
    drawn: null,  // what the canvas shows (the scene's model at the last frame drawn)
    full: true,   // the next frame draws the whole scene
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
    S.g = geometry(w, h);
    S.res = r;
    S.suspended = false;
    buildStatic();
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

  function vgrad(c, y0, y1, stops) {
    var gr = c.createLinearGradient(0, y0, 0, y1);
    stops.forEach(function (s) { gr.addColorStop(s[0], s[1]); });
    return gr;
  }

  function buildStatic() {
    var g = S.g;
    var off = document.createElement('canvas');
    off.width = canvas.width;
    off.height = canvas.height;
    var c = off.getContext('2d');
    if (!c) { S.stat = null; return; }
    c.setTransform(S.res, 0, 0, S.res, 0, 0);
    var W = g.W, H = g.H, hz = g.horizon, x;

    // 1. Sky, no stars.
    c.fillStyle = vgrad(c, 0, hz, [[0, '#070b14'], [0.7, '#132033'], [1, '#22344a']]);
    c.fillRect(0, 0, W, hz);

    // 2. Far shore.
    c.beginPath();
    c.moveTo(0, hz + 1);
    for (x = 0; x <= W + 10; x += 10) {
      c.lineTo(x, hz - 8 - 5 * Math.sin(x / 70 + 1.2) - 3 * Math.sin(x / 23));
    }
    c.lineTo(W + 10, hz + 1);
    c.closePath();
    c.fillStyle = '#121b26';
    c.fill();

    // 3. Estuary.
    c.fillStyle = vgrad(c, hz, H, [[0, '#1b2b3b'], [1, '#070c12']]);
    c.fillRect(0, hz, W, H - hz);

    // 4. Mill house.
    var hs = g.house, hw = hs.x1 - hs.x0, foot = g.sill + 4;
    if (hw > 0) {
      c.fillStyle = vgrad(c, hs.top, foot, [[0, '#4a4a4c'], [1, '#2a2b2e']]);
      c.fillRect(hs.x0, hs.top, hw, foot - hs.top);
      c.fillStyle = 'rgba(0,0,0,.28)';
      for (var cy = hs.top + 10; cy < foot; cy += 10) c.fillRect(hs.x0, cy, hw, 1);
      c.beginPath();
      c.moveTo(hs.x0 - 8, hs.top);
      c.lineTo((hs.x0 + hs.x1) / 2, hs.ridge);
      c.lineTo(hs.x1 + 8, hs.top);
      c.closePath();
      c.fillStyle = '#20252c';
      c.fill();
      c.strokeStyle = 'rgba(220,230,240,.12)';
      c.lineWidth = 1;
      c.stroke();
      [0.3, 0.7].forEach(function (at) {
        var wx = hs.x0 + at * hw, top = hs.top + 36, bot = hs.top + 54;
        c.beginPath();
        c.moveTo(wx - 8, bot);
        c.lineTo(wx - 8, top + 8);
        c.arc(wx, top + 8, 8, Math.PI, 0);
        c.lineTo(wx + 8, bot);
        c.closePath();
        c.fillStyle = '#0b0f14';
        c.fill();
        c.strokeStyle = 'rgba(220,230,240,.14)';
        c.stroke();
      });
    }

    // 5. The dam, dressed stone.
    var dx = g.x0, dw = g.x1 - g.x0;
    c.fillStyle = vgrad(c, g.wallTop, foot, [[0, '#6a6660'], [1, '#3a3834']]);
    c.fillRect(dx, g.wallTop, dw, foot - g.wallTop);
    c.fillStyle = 'rgba(0,0,0,.28)';
    for (var row = 0, y = g.wallTop; y < foot; row++, y += 12) {
      if (y > g.wallTop) c.fillRect(dx, y, dw, 1);
      var yEnd = Math.min(y + 12, foot);
      for (x = dx + (row % 2 ? 14 : 28); x < g.x1; x += 28) c.fillRect(x, y, 1, yEnd - y);
    }

    // 6. The two openings.
    g.open.forEach(function (o) {
      c.fillStyle = vgrad(c, g.lintel, g.sill, [[0, '#0a0e13'], [1, '#121a22']]);
      c.fillRect(o[0], g.lintel, o[1] - o[0], g.sill - g.lintel);
      c.fillStyle = 'rgba(0,0,0,.55)';
      c.fillRect(o[0], g.lintel, o[1] - o[0], 3);
      c.strokeStyle = 'rgba(230,236,240,.08)';
      c.lineWidth = 1;
      c.strokeRect(o[0] - 0.5, g.lintel - 0.5, o[1] - o[0] + 1, g.sill - g.lintel + 1);
    });

    // 7. Coping and the winding frame over the middle pier.
    c.fillStyle = '#7d786f';
    c.fillRect(dx - 6, g.wallTop - 6, dw + 12, 6);
    c.fillStyle = 'rgba(0,0,0,.45)';
    c.fillRect(dx - 6, g.wallTop, dw + 12, 1);
    var pier = (g.open[0][1] + g.open[1][0]) / 2;
    c.fillStyle = '#2b2620';
    c.fillRect(pier - 30, 40, 5, g.wallTop - 6 - 40);
    c.fillRect(pier + 25, 40, 5, g.wallTop - 6 - 40);
    c.fillRect(pier - 34, 36, 68, 5);

    // 8. Decade notches on the outer piers.
    c.fillStyle = 'rgba(230,236,240,.32)';
    [100, 1000, 10000].forEach(function (f) {
      var ny = Math.round(levelY(g, f));
      c.fillRect(g.open[0][0] - 9, ny, 6, 1);
      c.fillRect(g.open[1][1] + 3, ny, 6, 1);
    });

    S.stat = off;
    S.full = true;
  }

  function drawMoon(c, tide) {
    var mx = S.g.moonX, my = 78 - 26 * tide, r = 15;
    var halo = c.createRadialGradient(mx, my, r * 0.8, mx, my, r * 3.2);
    halo.addColorStop(0, 'rgba(214,228,246,.16)');
    halo.addColorStop(1, 'rgba(214,228,246,0)');
    c.fillStyle = halo;
    c.beginPath();
    c.arc(mx, my, r * 3.2, 0, Math.PI * 2);
    c.fill();
    var disc = c.createRadialGradient(mx - 5, my - 5, 0, mx - 5, my - 5, r * 1.6);
    disc.addColorStop(0, '#f2f1e8');
    disc.addColorStop(1, '#c9cdc8');
    c.fillStyle = disc;
    c.beginPath();
    c.arc(mx, my, r, 0, Math.PI * 2);
    c.fill();
    c.fillStyle = 'rgba(120,126,128,.22)';
    [[-4, -3, 3.2], [5, 2, 2.4], [-1, 6, 1.8]].forEach(function (k) {
      c.beginPath();
      c.arc(mx + k[0], my + k[1], k[2], 0, Math.PI * 2);
      c.fill();
    });
  }

  // The web view counts the whole of every shape drawn as changed, clipped
  // away or not: a rectangle is cut to the area being redrawn first. The
  // area's edges lie on device pixels, so the pixels inside are the same.
  function fillIn(c, area, x, y, w, h) {
    var x0 = Math.max(x, area[0]), y0 = Math.max(y, area[1]);
    var x1 = Math.min(x + w, area[0] + area[2]), y1 = Math.min(y + h, area[1] + area[3]);
    if (x1 > x0 && y1 > y0) c.fillRect(x0, y0, x1 - x0, y1 - y0);
  }

  function drawMarks(c, g, v, area) {
    var hi = levelY(g, v.freq * Math.pow(2, v.depth));
    var lo = levelY(g, v.freq * Math.pow(2, -v.depth));
    var mid = levelY(g, v.freq);
    g.open.forEach(function (o) {
      var l = o[0] - 9, r = o[1] + 3;
      c.fillStyle = 'rgba(232,212,160,.22)';
      fillIn(c, area, o[0] - 7, hi, 1, lo - hi);
      fillIn(c, area, o[1] + 6, hi, 1, lo - hi);
      c.fillStyle = 'rgba(232,212,160,.55)';
      [hi, lo].forEach(function (y) {
        fillIn(c, area, l, y - 0.75, 6, 1.5);
        fillIn(c, area, r, y - 0.75, 6, 1.5);
      });
      c.fillStyle = 'rgba(180,216,234,.8)';
      fillIn(c, area, l, mid - 0.5, 6, 1);
      fillIn(c, area, r, mid - 0.5, 6, 1);
    });
  }

  function surfacePath(g, side, level, v, t) {
    var o = g.open[side], ow = o[1] - o[0];
    var r = v.res / 100;
    var crest = 9 * r * r + 1;
    var wob = Math.sin(3.1 * t + 1.7 * side) * (0.6 + 1.6 * r);
    var pts = [];
    for (var i = 0; ; i++) {
      var x = Math.min(o[0] + i * 3, o[1]);
      var u = (x - o[0]) / ow;
      var du = (u - 0.5) * 3.2;
      pts.push([x, level - crest * Math.exp(-du * du) + wob * Math.sin(2 * Math.PI * u + 2 * t)]);
      if (x >= o[1]) break;
    }
    return { pts: pts, top: level - crest };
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
  function sceneModel(now) {
    var g = S.g, v = kit.v, t = S.t;
    var mixW = 0.45 + 0.55 * v.mix / 100;
    var m = {
      t: t,
      v: { freq: v.freq, res: v.res, depth: v.depth, mix: v.mix, bypass: v.bypass },
      mixW: mixW,
      wet: mixW * (v.bypass > 0.5 ? 0.4 : 1),
      tide: S.tide,
      angle: wheelAngle(),
      sp: [surfacePath(g, 0, S.shown[0], v, t), surfacePath(g, 1, S.shown[1], v, t)],
      hi: levelY(g, v.freq * Math.pow(2, v.depth)),
      lo: levelY(g, v.freq * Math.pow(2, -v.depth)),
      mid: levelY(g, v.freq)
    };
    var fresh = isFresh(now);
    var cut = fresh ? Math.sqrt(live.cut[0] * live.cut[1]) : v.freq;
    m.left = DIVS[divIndex(v.div)].name + '  ·  ' + fmtHz(cut);
    m.right = Math.round(tempo * 10) / 10 + ' BPM' + (kit.HOST ? '' : ' · preview');
    return m;
  }

  // `area` is the part of the canvas being redrawn (CSS pixels): things that
  // lie wholly outside it are not drawn at all, because the web view counts
  // everything drawn as changed, clipped away or not, and would repaint it.
  function paintScene(c, g, m, area) {
    var v = m.v, t = m.t, tide = m.tide, wet = m.wet, i;
    function hits(x, y, w, h) {
      return x < area[0] + area[2] && x + w > area[0] && y < area[1] + area[3] && y + h > area[1];
    }

    if (hits(g.moonX - 50, 78 - 26 * tide - 50, 100, 100)) drawMoon(c, tide);

    // Moonlight on the estuary and the swells, left of the dam, below the horizon.
    var east = Math.max(0, g.x0 - 4);
    if (hits(0, g.horizon, east, g.H - g.horizon)) {
    c.save();
    c.beginPath();
    c.rect(0, g.horizon, Math.max(0, g.x0 - 4), g.H - g.horizon);
    c.clip();
    for (i = 0; i < 14; i++) {
      var py = g.horizon + 6 + 8 * i;
      var pw = 10 + 3.2 * i + 6 * Math.sin(1.7 * t + 1.3 * i);
      var pc = g.moonX + 7 * Math.sin(0.9 * t + 2.1 * i) + 3 * tide;
      if (!hits(pc - pw / 2 - 1, py - 1, pw + 2, 3)) continue;
      c.fillStyle = 'rgba(220,232,246,' + (0.2 * wet * (1 - i / 16)).toFixed(4) + ')';
      c.fillRect(pc - pw / 2, py, pw, 1);
    }
    c.strokeStyle = 'rgba(170,206,226,.1)';
    c.lineWidth = 1;
    for (i = 0; i < 4; i++) {
      var sy = g.horizon + 18 + 24 * i - 4 * tide;
      if (!hits(0, sy - 4, east + 8, 8)) continue;
      c.beginPath();
      for (var sx = 0; sx <= g.x0 - 4 + 6; sx += 6) {
        var yy = sy + 2 * Math.sin(sx / 40 + t * (0.8 + 0.2 * i) + i);
        if (sx === 0) c.moveTo(sx, yy); else c.lineTo(sx, yy);
      }
      c.stroke();
    }
    c.restore();
    }

    if (hits(g.open[0][0] - 11, g.lintel - 3, g.open[0][1] - g.open[0][0] + 22, g.sill - g.lintel + 6) ||
        hits(g.open[1][0] - 11, g.lintel - 3, g.open[1][1] - g.open[1][0] + 22, g.sill - g.lintel + 6)) {
      drawMarks(c, g, v, area);
    }

    // The water in each opening; resonance raises a crest at the middle.
    for (var side = 0; side < 2; side++) {
      var o = g.open[side];
      var sp = m.sp[side];
      if (!hits(o[0] - 2, g.lintel, o[1] - o[0] + 4, g.sill - g.lintel + 4)) continue;
      c.save();
      c.beginPath();
      c.rect(o[0], g.lintel + 3, o[1] - o[0], g.sill - g.lintel - 3);
      c.clip();
      // The body of the water ends at the sill, or at the foot of the area
      // being redrawn when that lies below the whole surface (see fillIn).
      var foot = Math.min(g.sill + 2, Math.max(area[1] + area[3], surfaceSpan(sp)[1]));
      c.beginPath();
      sp.pts.forEach(function (p, k) { if (k) c.lineTo(p[0], p[1]); else c.moveTo(p[0], p[1]); });
      c.lineTo(o[1], foot);
      c.lineTo(o[0], foot);
      c.closePath();
      c.fillStyle = vgrad(c, sp.top, g.sill, [
        [0, 'rgba(70,128,150,.95)'], [0.25, 'rgba(30,70,92,.95)'], [1, 'rgb(10,26,38)']
      ]);
      c.fill();
      c.beginPath();
      sp.pts.forEach(function (p, k) { if (k) c.lineTo(p[0], p[1]); else c.moveTo(p[0], p[1]); });
      c.strokeStyle = 'rgba(196,226,238,' + (0.45 + 0.4 * m.mixW).toFixed(4) + ')';
      c.lineWidth = 1.2;
      c.stroke();
      c.restore();
    }

    // The outflow along the foot of the dam.
    var fy = g.sill + 4;
    if (hits(0, fy, g.W, g.H - fy)) {
      c.fillStyle = vgrad(c, fy, g.H, [[0, 'rgba(30,58,76,.95)'], [1, 'rgb(6,12,18)']]);
      fillIn(c, area, 0, fy, g.W, g.H - fy);
      c.fillStyle = 'rgba(196,226,238,' + (0.18 + 0.2 * wet).toFixed(4) + ')';
      fillIn(c, area, 0, fy, g.W, 1);
    }

    // The mill wheel: one paddle (an eighth of a turn) per LFO cycle. The
    // cycle counter wraps at a multiple of eight, so taking the turn modulo
    // eight keeps the angle exact and the wrap invisible.
    var wh = g.wheel;
    if (hits(wh.x - 46, wh.y - 46, 92, 92)) {
    c.save();
    c.beginPath();
    c.rect(g.x1 + 4, 0, g.W - g.x1 - 4, g.sill + 5);
    c.clip();
    c.translate(wh.x, wh.y);
    c.rotate(m.angle);
    c.lineCap = 'round';
    c.strokeStyle = '#3a3128';
    c.lineWidth = 4;
    c.beginPath();
    c.arc(0, 0, wh.r, 0, Math.PI * 2);
    c.stroke();
    c.strokeStyle = '#4a3f33';
    c.lineWidth = 2;
    c.beginPath();
    c.arc(0, 0, wh.r * 0.55, 0, Math.PI * 2);
    c.stroke();
    c.strokeStyle = '#52463a';
    c.lineWidth = 3;
    for (i = 0; i < 8; i++) {
      var a = i * Math.PI / 4, ca = Math.cos(a), sa = Math.sin(a);
      c.beginPath();
      c.moveTo(4 * ca, 4 * sa);
      c.lineTo(42 * ca, 42 * sa);
      c.stroke();
    }
    c.fillStyle = '#2a241d';
    c.beginPath();
    c.arc(0, 0, 5, 0, Math.PI * 2);
    c.fill();
    c.restore();
    }

    // Readouts in the sky.
    if (!hits(0, 8, g.W, 26)) return;
    c.font = READOUT_FONT;
    c.textBaseline = 'top';
    c.textAlign = 'left';
    c.fillStyle = 'rgba(230,236,240,.8)';
    c.fillText(m.left, 18, 16);
    c.textAlign = 'right';
    c.fillStyle = 'rgba(160,182,200,.72)';
    c.fillText(m.right, g.W - 18, 16);
  }

  // The vertical extent of a water surface (its crest, wobble and line).
  function surfaceSpan(sp) {
    var lo = Infinity, hi = -Infinity;
    for (var i = 0; i < sp.pts.length; i++) {
      var y = sp.pts[i][1];
      if (y < lo) lo = y;
      if (y > hi) hi = y;
    }
    return [lo, hi];
  }

  // Rectangles (CSS pixels) of what differs between the picture of `a`
  // (the frame before) and of `b`; null when all of it does.
  function changedParts(g, a, b) {
    if (!a) return null;
    var out = [];
    // Each part names the thing it belongs to: a frame redraws the rectangle
    // around each thing's parts (see drawFrame).
    function add(x, y, w, h, thing) { out.push([x, y, w, h, thing]); }
    var i, side;

    // The moon and its halo (radius 48 around it).
    if (a.tide !== b.tide) {
      var y0 = 78 - 26 * a.tide, y1 = 78 - 26 * b.tide;
      add(g.moonX - 51, Math.min(y0, y1) - 51, 102, Math.abs(y1 - y0) + 102, 'sky');
    }
    // The moon's path and the swells on the estuary.
    var east = Math.max(0, g.x0 - 4);
    if (a.t !== b.t || a.tide !== b.tide || a.wet !== b.wet) {
      add(g.moonX - 44, g.horizon + 4, 88, 8 * 13 + 5, 'estuary');
      for (i = 0; i < 4; i++) {
        var s0 = g.horizon + 18 + 24 * i - 4 * a.tide, s1 = g.horizon + 18 + 24 * i - 4 * b.tide;
        add(0, Math.min(s0, s1) - 4, east, Math.abs(s1 - s0) + 8, 'estuary');
      }
    }
    // Marks on the piers: the openings with both faces of their piers.
    var marks = a.hi !== b.hi || a.lo !== b.lo || a.mid !== b.mid;
    for (side = 0; side < 2; side++) {
      var o = g.open[side];
      if (marks) {
        add(o[0] - 11, g.lintel - 3, o[1] - o[0] + 22, g.sill - g.lintel + 6, 'marks');
        continue;
      }
      // Nothing of the water is drawn outside its opening, and above both
      // surfaces the opening stays as it was.
      var p = a.sp[side], q = b.sp[side];
      var u = surfaceSpan(p), w = surfaceSpan(q);
      var top = Math.max(g.lintel + 2, Math.min(u[0], w[0]) - 3);
      if (p.top !== q.top || a.v.res !== b.v.res || a.mixW !== b.mixW) {
        // The water's shading runs from its crest to the sill: all of it changed.
        add(o[0] - 1, top, o[1] - o[0] + 2, g.sill + 2 - top, 'water' + side);
      } else if (a.t !== b.t) {
        // The water below its surface is the same: only the surface moved.
        var bottom = Math.min(g.sill + 2, Math.max(u[1], w[1]) + 3);
        if (bottom > top) add(o[0] - 1, top, o[1] - o[0] + 2, bottom - top, 'water' + side);
      }
    }
    if (a.wet !== b.wet) add(0, g.sill + 3, g.W, g.H - g.sill - 3, 'outflow');
    if (a.angle !== b.angle) add(g.wheel.x - 47, g.wheel.y - 47, 94, 94, 'wheel');
    // The readouts (10 px text hanging from y = 16): only as wide as the texts.
    if (a.left !== b.left) {
      var lw = Math.max(textWidth(a.left), textWidth(b.left));
      add(14, 10, lw + 10, 24, 'sky');
    }
    if (a.right !== b.right) {
      var rw = Math.max(textWidth(a.right), textWidth(b.right));
      add(g.W - 22 - rw, 10, rw + 10, 24, 'right');
    }
    return out;
  }

  function textWidth(text) {
    ctx.font = READOUT_FONT;
    return ctx.measureText(text).width;
  }

  // The web view keeps a frame's damage as rectangles cut into horizontal
  // bands, and repaints the one rectangle around all of it when that makes
  // more than ten pieces. The scene's moving things lie all over it (the
  // moon on the left, the wheel on the right), so the nearest rectangles are
  // merged until few enough pieces are left.
  var DAMAGE_PIECES = 10;

  function rectArea(q) { return q[2] * q[3]; }

  function around(a, b) {
    var x0 = Math.min(a[0], b[0]), y0 = Math.min(a[1], b[1]);
    return [x0, y0, Math.max(a[0] + a[2], b[0] + b[2]) - x0, Math.max(a[1] + a[3], b[1] + b[3]) - y0];
  }

  // How many rectangles the union of `rects` makes once cut into bands, as
  // the web view cuts it: a band is the same from top to bottom, and two
  // bands on top of each other with the same pieces are one.
  function bandPieces(rects) {
    var ys = [];
    rects.forEach(function (q) { ys.push(q[1], q[1] + q[3]); });
    ys.sort(function (a, b) { return a - b; });
    var n = 0, prev = '';
    for (var i = 0; i + 1 < ys.length; i++) {
      if (ys[i] === ys[i + 1]) continue;
      var y = ys[i], spans = [];
      rects.forEach(function (q) { if (q[1] <= y && y < q[1] + q[3]) spans.push([q[0], q[0] + q[2]]); });
      spans.sort(function (a, b) { return a[0] - b[0]; });
      var joined = [];
      spans.forEach(function (sp) {
        var last = joined[joined.length - 1];
        if (last && sp[0] <= last[1]) last[1] = Math.max(last[1], sp[1]);
        else joined.push([sp[0], sp[1]]);
      });
      var key = joined.join(';');
      if (key !== prev) n += joined.length;
      prev = key;
    }
    return n;
  }

  // Merge the two parts whose merging adds the least area, until the union
  // makes at most DAMAGE_PIECES band pieces.
  function fewPieces(rects) {
    while (rects.length > 1 && bandPieces(rects) > DAMAGE_PIECES) {
      var best = null;
      for (var i = 0; i < rects.length; i++) {
        for (var j = i + 1; j < rects.length; j++) {
          var u = around(rects[i], rects[j]);
          var extra = rectArea(u) - rectArea(rects[i]) - rectArea(rects[j]);
          if (!best || extra < best.extra) best = { i: i, j: j, u: u, extra: extra };
        }
      }
      rects.splice(best.j, 1);
      rects[best.i] = best.u;
    }
    return rects;
  }

  function drawFrame(now) {
    var c = ctx, g = S.g;
    var m = sceneModel(now);
    S.left = m.left;
    S.right = m.right;
    var parts = S.full ? null : changedParts(g, S.drawn, m);
    S.full = false;
    S.drawn = m;

    // Whole device pixels, inside the canvas, one rectangle around each
    // thing's parts; the whole canvas when they cover most of it anyway.
    var cw = canvas.width, ch = canvas.height, r = S.res, rects = [], area = 0, at = {};
    if (parts) {
      for (var i = 0; i < parts.length; i++) {
        var p = parts[i];
        var x0 = Math.max(0, Math.floor(p[0] * r)), y0 = Math.max(0, Math.floor(p[1] * r));
        var x1 = Math.min(cw, Math.ceil((p[0] + p[2]) * r)), y1 = Math.min(ch, Math.ceil((p[1] + p[3]) * r));
        if (x1 <= x0 || y1 <= y0) continue;
        var q = [x0, y0, x1 - x0, y1 - y0];
        if (at[p[4]] === undefined) { at[p[4]] = rects.length; rects.push(q); }
        else rects[at[p[4]]] = around(rects[at[p[4]]], q);
      }
      rects.forEach(function (kept) { area += rectArea(kept); });
      if (area > 0.6 * cw * ch) parts = null;
    }
    if (!parts) rects = [[0, 0, cw, ch]];
    if (!rects.length) return;
    S.frames++;

    // Each rectangle is drawn on its own (a clip of several rectangles at
    // once would smooth some edges differently). The web view paints its
    // pieces apart only while they fill less than a quarter of the rectangle
    // around them; otherwise it repaints all of that from the canvas, and the
    // fewest pixels drawn here are the parts as they are.
    if (parts) {
      var few = fewPieces(rects.slice());
      var drawn = few.reduce(function (sum, piece) { return sum + rectArea(piece); }, 0);
      if (drawn < 0.25 * rectArea(few.reduce(around))) rects = few;
    }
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
      paintScene(c, g, m, [b[0] / r, b[1] / r, b[2] / r, b[3] / r]);
      c.restore();
    }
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
    kit.meter(i ? mOut : mIn, share);
    S.meters[i] = null;
  }

  function meterShare(pk) {
    var db = 20 * Math.log10(Math.max(pk, 0.000001));
    return clamp((db + METER_FLOOR_DB) / METER_FLOOR_DB, 0, 1);
  }

  function frame(now) {
    window.requestAnimationFrame(frame);
    // Pace the face: the next frame is due one period after the last one was
    // due, so a 60 Hz display draws every second frame and a 75 Hz display
    // still averages 30; after a pause the count starts afresh.
    if (S.due >= 0 && now < S.due - FRAME_SLACK_MS) {
      showNextMeter();
      return;
    }
    S.due = S.due >= 0 && now - S.due < FRAME_MS ? S.due + FRAME_MS : now + FRAME_MS;
    var dt = S.last < 0 ? 0 : Math.min(0.1, Math.max(0, (now - S.last) / 1000));
    S.last = now;
    S.t += dt;

    if (S.suspended) { sizeCanvas(); return; }
    // Inside the plugin the face can be refitted without a window event
    // (the plugin reports a new visible share): keep the canvas sharp.
    if (faceScale() !== S.z) sizeCanvas();
    if (!S.stat) buildStatic();

    // The held peaks as this frame finds them, before they fall; a display
    // with no frame between the scene's shows the meters with it.
    [live.inPk, live.outPk].forEach(function (pk, i) {
      var share = meterShare(pk);
      S.meters[i] = S.meters[i] === null ? share : Math.max(S.meters[i], share);
    });
    if (!S.between) {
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
    var k = 1 - Math.exp(-dt / GLIDE_S);
    for (var s = 0; s < 2; s++) {
      var target = levelY(S.g, fresh ? live.cut[s] : kit.v.freq);
      S.shown[s] = S.first ? target : S.shown[s] + (target - S.shown[s]) * k;
    }
    var tideTo = fresh ? live.tide : 0;
    S.tide = S.first ? tideTo : S.tide + (tideTo - S.tide) * k;
    if (fresh) S.turn = live.cycles + live.phase;
    S.first = false;

    drawFrame(pnow);
    paintCycle();
  }

  // ---- start ----------------------------------------------------------------
  startPreview();
  postSettings();
  paintCycle();
  window.addEventListener('resize', sizeCanvas);
  window.addEventListener('bmwindow', sizeCanvas);
  sizeCanvas();
  coverScene();
  if (window.ResizeObserver && canvas && canvas.parentNode) {
    new window.ResizeObserver(coverScene).observe(canvas.parentNode);
  }
  if (document.fonts && document.fonts.load) {
    // The readouts only use a face that has been loaded: draw them again
    // once it has (their texts may not change for a long time).
    document.fonts.load(READOUT_FONT).then(function () { S.full = true; }, function () {});
  }
  if (ctx) window.requestAnimationFrame(frame);

  // A read-only look at the scene, for the face's own tests and debugging.
  return {
    kit: kit,
    DIVS: DIVS,
    geometry: geometry,
    levelY: levelY,
    get preview() { return preview; },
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
        moonY: 78 - 26 * S.tide,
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
