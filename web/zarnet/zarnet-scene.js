/* Zarnet Lite's scene: a tide-mill gate by moonlight, drawn on a canvas.
 *
 * The water standing in each of the gate's two openings is that channel's
 * cutoff (20 Hz at the sill, 20 kHz under the lintel, on a logarithmic
 * scale); the LFO is the tide, with the moon riding on it and the mill wheel
 * turning one paddle per cycle; resonance is a swell standing against the
 * gate, depth the high- and low-water marks on the piers, and mix the
 * moonlight on the water.
 *
 * The scene is a list of things. Each says once where it lies (its bounds,
 * from the model of one frame), what it is drawn from (its key), and how it
 * is drawn into a part of the canvas. What a new frame must redraw is then
 * the old and new bounds of every thing whose key changed, and a part being
 * redrawn draws only the things whose bounds reach it.
 */
window.ZarnetScene = (function () {
  'use strict';

  var READOUT_FONT = '500 10px Montserrat, -apple-system, sans-serif';

  // ---- geometry -------------------------------------------------------------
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

  // The moon rides on the tide (-1..1).
  function moonY(tide) { return 78 - 26 * tide; }

  function vgrad(c, y0, y1, stops) {
    var gr = c.createLinearGradient(0, y0, 0, y1);
    stops.forEach(function (s) { gr.addColorStop(s[0], s[1]); });
    return gr;
  }

  // ---- the static picture ---------------------------------------------------
  // Everything that never moves, drawn once per size into a canvas of the
  // scene's size in device pixels (null when no canvas can be had).
  function staticPicture(g, res, width, height) {
    var off = document.createElement('canvas');
    off.width = width;
    off.height = height;
    var c = off.getContext('2d');
    if (!c) return null;
    c.setTransform(res, 0, 0, res, 0, 0);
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

    return off;
  }

  // ---- the moving things ------------------------------------------------------
  function drawMoon(c, g, tide) {
    var mx = g.moonX, my = moonY(tide), r = 15;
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

  // ---- one frame's model ------------------------------------------------------
  // Everything a frame draws from: `at` holds the frame's inputs (t, the
  // settings v, tide, wheel angle, the two water levels shown, the two
  // readouts), `measure` gives a readout's width in CSS pixels.
  function model(g, at, measure) {
    var v = at.v, t = at.t;
    var mixW = 0.45 + 0.55 * v.mix / 100;
    return {
      t: t,
      v: { freq: v.freq, res: v.res, depth: v.depth, mix: v.mix, bypass: v.bypass },
      mixW: mixW,
      wet: mixW * (v.bypass > 0.5 ? 0.4 : 1),
      tide: at.tide,
      angle: at.angle,
      sp: [surfacePath(g, 0, at.shown[0], v, t), surfacePath(g, 1, at.shown[1], v, t)],
      hi: levelY(g, v.freq * Math.pow(2, v.depth)),
      lo: levelY(g, v.freq * Math.pow(2, -v.depth)),
      mid: levelY(g, v.freq),
      left: at.left,
      right: at.right,
      leftW: measure(at.left),
      rightW: measure(at.right)
    };
  }

  // The part of an opening where its water may change: from above both
  // surfaces down to the sill (body), or down to below both (surface only).
  function waterBand(g, side, a, b, body) {
    var o = g.open[side], u = surfaceSpan(a.sp[side]), w = surfaceSpan(b.sp[side]);
    var top = Math.max(g.lintel + 2, Math.min(u[0], w[0]) - 3);
    var bottom = body ? g.sill + 2 : Math.min(g.sill + 2, Math.max(u[1], w[1]) + 3);
    return bottom > top ? [[o[0] - 1, top, o[1] - o[0] + 2, bottom - top]] : [];
  }

  function waterThing(side) {
    return {
      name: 'water' + side,
      // The water's shading runs from its crest to the sill: a new crest,
      // swell or moonlight changes all of it; the wobble alone moves only
      // the band the surface sweeps, the water below it stays the same.
      key: function (m) { return [m.sp[side].top, m.v.res, m.mixW]; },
      moving: function (m) { return m.t; },
      bounds: function (g, m) { return waterBand(g, side, m, m, true); },
      partly: function (g, a, b) { return waterBand(g, side, a, b, false); },
      draw: function (c, g, m, area) {
        var o = g.open[side];
        var sp = m.sp[side];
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
    };
  }

  // The things, in the order they are drawn. `name` groups things that are
  // redrawn as one rectangle; `key` is what a thing is drawn from; `bounds`
  // holds every pixel it draws.
  var THINGS = [
    {
      name: 'sky', // the moon and its halo (radius 48 around it)
      key: function (m) { return m.tide; },
      bounds: function (g, m) { return [[g.moonX - 51, moonY(m.tide) - 51, 102, 102]]; },
      draw: function (c, g, m) { drawMoon(c, g, m.tide); }
    },
    {
      name: 'estuary', // moonlight on the estuary and the swells, left of the dam
      key: function (m) { return [m.t, m.tide, m.wet]; },
      bounds: function (g, m) {
        var east = Math.max(0, g.x0 - 4), out = [[g.moonX - 44, g.horizon + 4, 88, 8 * 13 + 5]];
        for (var i = 0; i < 4; i++) out.push([0, g.horizon + 14 + 24 * i - 4 * m.tide, east, 8]);
        return out;
      },
      draw: function (c, g, m, area, hits) {
        var t = m.t, tide = m.tide, i;
        c.save();
        c.beginPath();
        c.rect(0, g.horizon, Math.max(0, g.x0 - 4), g.H - g.horizon);
        c.clip();
        for (i = 0; i < 14; i++) {
          var py = g.horizon + 6 + 8 * i;
          var pw = 10 + 3.2 * i + 6 * Math.sin(1.7 * t + 1.3 * i);
          var pc = g.moonX + 7 * Math.sin(0.9 * t + 2.1 * i) + 3 * tide;
          if (!hits(pc - pw / 2 - 1, py - 1, pw + 2, 3)) continue;
          c.fillStyle = 'rgba(220,232,246,' + (0.2 * m.wet * (1 - i / 16)).toFixed(4) + ')';
          c.fillRect(pc - pw / 2, py, pw, 1);
        }
        c.strokeStyle = 'rgba(170,206,226,.1)';
        c.lineWidth = 1;
        for (i = 0; i < 4; i++) {
          var sy = g.horizon + 18 + 24 * i - 4 * tide;
          if (!hits(0, sy - 4, Math.max(0, g.x0 - 4) + 8, 8)) continue;
          c.beginPath();
          for (var sx = 0; sx <= g.x0 - 4 + 6; sx += 6) {
            var yy = sy + 2 * Math.sin(sx / 40 + t * (0.8 + 0.2 * i) + i);
            if (sx === 0) c.moveTo(sx, yy); else c.lineTo(sx, yy);
          }
          c.stroke();
        }
        c.restore();
      }
    },
    {
      name: 'marks', // on the piers: the openings with both faces of their piers
      key: function (m) { return [m.hi, m.lo, m.mid]; },
      bounds: function (g) {
        return g.open.map(function (o) { return [o[0] - 11, g.lintel - 3, o[1] - o[0] + 22, g.sill - g.lintel + 6]; });
      },
      draw: function (c, g, m, area) { drawMarks(c, g, m.v, area); }
    },
    waterThing(0),
    waterThing(1),
    {
      name: 'outflow', // along the foot of the dam
      key: function (m) { return m.wet; },
      bounds: function (g) { return [[0, g.sill + 3, g.W, g.H - g.sill - 3]]; },
      draw: function (c, g, m, area) {
        var fy = g.sill + 4;
        c.fillStyle = vgrad(c, fy, g.H, [[0, 'rgba(30,58,76,.95)'], [1, 'rgb(6,12,18)']]);
        fillIn(c, area, 0, fy, g.W, g.H - fy);
        c.fillStyle = 'rgba(196,226,238,' + (0.18 + 0.2 * m.wet).toFixed(4) + ')';
        fillIn(c, area, 0, fy, g.W, 1);
      }
    },
    {
      // The mill wheel: one paddle (an eighth of a turn) per LFO cycle.
      name: 'wheel',
      key: function (m) { return m.angle; },
      bounds: function (g) { return [[g.wheel.x - 47, g.wheel.y - 47, 94, 94]]; },
      draw: function (c, g, m) {
        var wh = g.wheel, i;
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
    },
    {
      name: 'sky', // the left readout (10 px text hanging from y = 16)
      key: function (m) { return m.left; },
      bounds: function (g, m) { return [[14, 10, m.leftW + 10, 24]]; },
      draw: function (c, g, m) {
        c.font = READOUT_FONT;
        c.textBaseline = 'top';
        c.textAlign = 'left';
        c.fillStyle = 'rgba(230,236,240,.8)';
        c.fillText(m.left, 18, 16);
      }
    },
    {
      name: 'right', // the right readout
      key: function (m) { return m.right; },
      bounds: function (g, m) { return [[g.W - 22 - m.rightW, 10, m.rightW + 10, 24]]; },
      draw: function (c, g, m) {
        c.font = READOUT_FONT;
        c.textBaseline = 'top';
        c.textAlign = 'right';
        c.fillStyle = 'rgba(160,182,200,.72)';
        c.fillText(m.right, g.W - 18, 16);
      }
    }
  ];

  function sameKey(a, b) {
    if (!Array.isArray(a)) return a === b;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function meets(q, area) {
    return q[0] < area[0] + area[2] && q[0] + q[2] > area[0] && q[1] < area[1] + area[3] && q[1] + q[3] > area[1];
  }

  // Draws the scene into `area`, the part of the canvas being redrawn (CSS
  // pixels): things that lie wholly outside it are not drawn at all, because
  // the web view counts everything drawn as changed, clipped away or not,
  // and would repaint it.
  function paint(c, g, m, area) {
    function hits(x, y, w, h) { return meets([x, y, w, h], area); }
    THINGS.forEach(function (thing) {
      if (thing.bounds(g, m).some(function (q) { return meets(q, area); })) thing.draw(c, g, m, area, hits);
    });
  }

  // Rectangles (CSS pixels) of what differs between the picture of `a` (the
  // frame before) and of `b`, each with the name of its thing; null when all
  // of it does.
  function changes(g, a, b) {
    if (!a) return null;
    var out = [];
    THINGS.forEach(function (thing) {
      var rects = [];
      if (!sameKey(thing.key(a), thing.key(b))) rects = thing.bounds(g, a).concat(thing.bounds(g, b));
      else if (thing.moving && thing.moving(a) !== thing.moving(b)) rects = thing.partly(g, a, b);
      rects.forEach(function (q) { out.push([q[0], q[1], q[2], q[3], thing.name]); });
    });
    return out;
  }

  return {
    READOUT_FONT: READOUT_FONT,
    geometry: geometry,
    levelY: levelY,
    moonY: moonY,
    staticPicture: staticPicture,
    model: model,
    paint: paint,
    changes: changes
  };
})();
