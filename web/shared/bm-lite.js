/* BMLite: the kit shared by the Lite faces.
 *
 * A fixed 900 x 560 chassis (header, a scene the product paints, a plate with
 * one row of controls between two meters, a footer), the controls themselves,
 * the meters, and the traffic with the plugin through BMHost. Values are kept
 * in each parameter's plain unit (Hz, %, octaves, a choice index), with the
 * same ids, ranges and order as the plugin's parameters.
 *
 * Reads: window.BMHost, window.BMWindow (loaded before it).
 */
window.BMLite = (function () {
  'use strict';

  var W = 900, H = 560;
  var SVGNS = 'http://www.w3.org/2000/svg';
  var A0 = -2.36, SWEEP = 4.72;          // knob travel, radians from the top, clockwise
  var DRAG_PX = 180, FINE_PX = 700;      // face pixels for a full sweep (plain, Shift)
  var WHEEL_STEP = 0.01, KEY_STEP = 0.02, KEY_FINE = 0.005;
  var STALE_MS = 1000;

  var HOST = !!(window.BMHost && window.BMHost.active);

  function clamp(x, a, b) { return x < a ? a : x > b ? b : x; }

  function svg(tag, attrs, parent) {
    var node = document.createElementNS(SVGNS, tag);
    for (var k in attrs) node.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(node);
    return node;
  }

  function el(tag, cls, parent, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }

  // Normalised travel of a value, and back.
  function posOf(s, x) {
    if (s.log && s.min > 0 && s.max > s.min) return Math.log(x / s.min) / Math.log(s.max / s.min);
    return s.max === s.min ? 0 : (x - s.min) / (s.max - s.min);
  }

  function valueAt(s, t) {
    t = clamp(t, 0, 1);
    var v = s.log && s.min > 0 && s.max > s.min
      ? s.min * Math.pow(s.max / s.min, t)
      : s.min + (s.max - s.min) * t;
    if (s.step > 0) v = Math.round(v / s.step) * s.step;
    return v;
  }

  function arcPath(a0, a1, r) {
    var x0 = r * Math.sin(a0), y0 = -r * Math.cos(a0);
    var x1 = r * Math.sin(a1), y1 = -r * Math.cos(a1);
    var large = a1 - a0 > Math.PI ? 1 : 0;
    return 'M' + x0.toFixed(3) + ' ' + y0.toFixed(3) +
      'A' + r + ' ' + r + ' 0 ' + large + ' 1 ' + x1.toFixed(3) + ' ' + y1.toFixed(3);
  }

  // The face's scale, for pointer arithmetic: whatever zooms the face (CSS
  // zoom in a browser, BMHost's transform inside the plugin) answers here.
  function faceScale(app) {
    var z = parseFloat(window.getComputedStyle(app).zoom);
    return z > 0 && isFinite(z) ? z : 1;
  }

  var gradN = 0;

  function init(o) {
    o = o || {};
    var app = document.getElementById('app') || document.querySelector('.lite');
    var params = o.params || [];
    var specs = {};
    var v = {};
    var painters = [];
    var onChange = typeof o.onChange === 'function' ? o.onChange : function () {};

    // 1. Starting values.
    params.forEach(function (p) {
      var s = {};
      for (var k in p) s[k] = p[k];
      s.def = typeof p.def === 'number' ? p.def : 0;
      if (s.choices) { s.min = 0; s.max = s.choices.length - 1; }
      if (s.toggle) { s.min = 0; s.max = 1; }
      specs[s.id] = s;
      v[s.id] = s.def;
    });
    v.bypass = 0;

    function text(s, x) {
      if (typeof s.fmt === 'function') return s.fmt(x);
      return String(Math.round(x * 10) / 10) + (s.unit ? ' ' + s.unit : '');
    }

    function paint() {
      painters.forEach(function (f) { f(); });
    }

    function set(id, value, fromHost) {
      if (!(id in v)) return;
      var s = specs[id];
      var x = typeof value === 'boolean' ? (value ? 1 : 0) : Number(value);
      if (!isFinite(x)) return; // a broken number must never reach the plugin or the drawing
      if (s && !s.toggle && !s.choices) x = clamp(x, s.min, s.max);
      if (x === v[id]) return;
      v[id] = x;
      if (HOST && !fromHost) window.BMHost.set(id, s && s.toggle ? x > 0.5 : x);
      paint();
      onChange(id, x);
    }

    // 2. Chassis text.
    var nameEl = app && app.querySelector('.liteName');
    if (nameEl) {
      nameEl.textContent = '';
      el('b', '', nameEl, o.name || '');
      el('span', 'liteTag', nameEl, o.tagline || 'Lite');
    }
    var foot = app && app.querySelector('.liteFoot');
    var status = null;
    if (foot) {
      foot.textContent = '';
      status = el('span', '', foot, o.preview || 'Preview: a sound to hear it with, in the browser');
      status.id = 'liteStatus';
      var get = el('span', 'liteGet', foot, 'Get the full version');
      if (o.full) get.title = String(o.full);
    }
    var seal = app && app.querySelector('.liteSeal');
    if (seal) seal.textContent = 'Lite · Free';

    // 3. Controls.
    var row = app && app.querySelector('.liteControls');
    params.forEach(function (p) {
      var s = specs[p.id];
      if (!row) return;
      if (s.toggle) painters.push(makeSwitch(s));
      else if (s.choices) painters.push(makeMenu(s));
      else painters.push(makeKnob(s));
    });

    function makeSwitch(s) {
      var box = el('div', 'liteCtl liteSwitch', row);
      box.dataset.id = s.id;
      var b = el('button', 'liteBtn', box, s.on || 'On');
      b.type = 'button';
      el('div', 'liteLbl', box, s.label || s.id);
      b.setAttribute('aria-label', s.label || s.id);
      b.addEventListener('click', function () { set(s.id, v[s.id] > 0.5 ? 0 : 1); });
      return function () { b.setAttribute('aria-pressed', v[s.id] > 0.5 ? 'true' : 'false'); };
    }

    function makeMenu(s) {
      var box = el('div', 'liteCtl liteMenu', row);
      box.dataset.id = s.id;
      var sel = el('select', 'liteBtn', box);
      sel.setAttribute('aria-label', s.label || s.id);
      s.choices.forEach(function (c, i) {
        var opt = el('option', '', sel, c);
        opt.value = String(i);
      });
      var lbl = el('div', 'liteLbl', box, s.label || s.id);
      lbl.id = 'liteLbl-' + s.id;
      sel.addEventListener('change', function () { set(s.id, Number(sel.value)); });
      return function () {
        if (document.activeElement === sel) return; // do not yank a menu the user is in
        var i = Math.round(v[s.id]);
        if (i >= 0 && i < s.choices.length) sel.value = String(i);
      };
    }

    function makeKnob(s) {
      var box = el('div', 'liteCtl liteKnob', row);
      box.dataset.id = s.id;
      var dial = el('div', 'liteDial', box);
      dial.tabIndex = 0;
      dial.setAttribute('role', 'slider');
      dial.setAttribute('aria-label', s.label || s.id);
      dial.setAttribute('aria-valuemin', String(s.min));
      dial.setAttribute('aria-valuemax', String(s.max));

      var g = 'liteCap' + (++gradN);
      var root = svg('svg', { viewBox: '-40 -40 80 80', width: 74, height: 74, 'aria-hidden': 'true' }, dial);
      var defs = svg('defs', {}, root);
      var rg = svg('radialGradient', { id: g, cx: '35%', cy: '28%', r: '85%' }, defs);
      svg('stop', { offset: '0', style: 'stop-color:var(--lite-metal2)' }, rg);
      svg('stop', { offset: '0.45', style: 'stop-color:var(--lite-metal)' }, rg);
      svg('stop', { offset: '1', 'stop-color': '#3b2a12' }, rg);
      svg('circle', { r: 35, class: 'liteDisc' }, root);
      svg('path', { d: arcPath(A0, -A0, 30), class: 'liteTrack' }, root);
      var arc = svg('path', { d: '', class: 'liteArc' }, root);
      svg('circle', { r: 23, fill: 'url(#' + g + ')', class: 'liteCap' }, root);
      svg('circle', { r: 18, class: 'liteRing' }, root);
      var ptr = svg('line', { x1: 0, y1: -8, x2: 0, y2: -20, class: 'litePtr' }, root);

      el('div', 'liteLbl', box, s.label || s.id);
      var val = el('div', 'liteVal', box);

      // Dragging: vertical travel in face pixels, whatever the window scale.
      var drag = null;
      dial.addEventListener('pointerdown', function (e) {
        if (e.button !== undefined && e.button !== 0) return;
        try { dial.setPointerCapture(e.pointerId); } catch (err) { /* synthetic pointers */ }
        drag = { id: e.pointerId, y: e.clientY, t: clamp(posOf(s, v[s.id]), 0, 1), fine: e.shiftKey };
        if (HOST) window.BMHost.grab(s.id, true);
        // Focus given by script counts as keyboard focus in Chromium and
        // WebKit and would leave a ring after every drag: mark the knob as
        // taken by the pointer until the keyboard is used on it.
        dial.setAttribute('data-pointer', '');
        dial.focus();
        e.preventDefault();
      });
      dial.addEventListener('blur', function () { dial.removeAttribute('data-pointer'); });
      dial.addEventListener('pointermove', function (e) {
        if (!drag || e.pointerId !== drag.id) return;
        var t = posOf(s, v[s.id]);
        if (e.shiftKey !== drag.fine) {
          // Shift pressed or let go mid-drag: carry on from where the knob is
          // now, at the new speed, rather than jumping.
          drag = { id: drag.id, y: e.clientY, t: clamp(t, 0, 1), fine: e.shiftKey };
          return;
        }
        var dy = (drag.y - e.clientY) / faceScale(app);
        set(s.id, valueAt(s, drag.t + dy / (drag.fine ? FINE_PX : DRAG_PX)));
      });
      function end(e) {
        if (!drag || (e && e.pointerId !== drag.id)) return;
        drag = null;
        try { dial.releasePointerCapture(e.pointerId); } catch (err) { /* already released */ }
        if (HOST) window.BMHost.grab(s.id, false);
      }
      dial.addEventListener('pointerup', end);
      dial.addEventListener('pointercancel', end);
      dial.addEventListener('lostpointercapture', end);

      dial.addEventListener('dblclick', function () { set(s.id, s.def); });
      dial.addEventListener('wheel', function (e) {
        e.preventDefault();
        if (!e.deltaY) return;
        set(s.id, valueAt(s, posOf(s, v[s.id]) + (e.deltaY < 0 ? WHEEL_STEP : -WHEEL_STEP)));
      }, { passive: false });
      dial.addEventListener('keydown', function (e) {
        dial.removeAttribute('data-pointer'); // the keyboard is in use: show where it is
        var dir = e.key === 'ArrowUp' || e.key === 'ArrowRight' ? 1
          : e.key === 'ArrowDown' || e.key === 'ArrowLeft' ? -1 : 0;
        if (!dir) return;
        e.preventDefault();
        set(s.id, valueAt(s, posOf(s, v[s.id]) + dir * (e.shiftKey ? KEY_FINE : KEY_STEP)));
      });

      return function () {
        var x = v[s.id];
        var t = clamp(posOf(s, x), 0, 1);
        if (!isFinite(t)) t = 0;
        var a = A0 + t * SWEEP;
        var start = s.bipolar ? 0 : A0;
        var lo = Math.min(start, a), hi = Math.max(start, a);
        arc.setAttribute('d', hi - lo < 0.01 ? '' : arcPath(lo, hi, 30));
        ptr.setAttribute('transform', 'rotate(' + (a * 180 / Math.PI).toFixed(3) + ')');
        var txt = text(s, x);
        val.textContent = txt;
        dial.setAttribute('aria-valuenow', String(x));
        dial.setAttribute('aria-valuetext', txt);
      };
    }

    // 4. The on/off button.
    var power = document.getElementById('litePower');
    if (power) {
      power.addEventListener('click', function () { set('bypass', v.bypass > 0.5 ? 0 : 1); });
      painters.push(function () {
        var off = v.bypass > 0.5;
        power.setAttribute('aria-pressed', off ? 'false' : 'true');
        power.textContent = off ? 'Off' : 'On';
      });
    }

    // 5. Inside the plugin: follow its values, except those the face has
    // just moved itself (the plugin's echo of them is stale).
    var lastPush = -1;
    if (HOST && app) {
      window.BMHost.attach({
        app: app,
        width: W,
        height: H,
        hide: ['#liteStatus'],
        onState: function (d) {
          lastPush = performance.now();
          var p = d && d.p;
          if (p && typeof p === 'object') {
            var changed = false;
            for (var id in v) {
              var x = p[id];
              if (typeof x !== 'number' && typeof x !== 'boolean') continue;
              var n = Number(x);
              if (!isFinite(n) || n === v[id] || !window.BMHost.fresh(id)) continue;
              v[id] = n;
              changed = true;
              onChange(id, n);
            }
            if (changed) paint();
          }
          if (typeof o.onState === 'function') o.onState(d);
        },
        onUi: o.onUi
      });
    }

    // 6. Window sizing.
    if (window.BMWindow && app) window.BMWindow.init(app, W, H, 'bm-' + o.id);

    // 7.
    paint();

    return {
      v: v,
      set: set,
      meter: meter,
      HOST: HOST,
      specs: specs,
      status: status,
      waiting: function () {
        if (!HOST) return false;
        var now = performance.now();
        return lastPush < 0 ? now > STALE_MS : now - lastPush > STALE_MS;
      }
    };
  }

  function meter(elm, share) {
    if (!elm) return;
    var bar = elm.querySelector('i');
    if (!bar) bar = el('i', '', elm);
    var x = Number(share);
    if (!(x > 0)) x = 0; // also NaN
    if (x > 1) x = 1;
    bar.style.height = (x * 100).toFixed(2) + '%';
    // Assistive technology hears whole percent steps only, not every frame.
    var pct = String(Math.round(x * 100));
    if (elm.getAttribute('role') === 'meter' && elm.getAttribute('aria-valuenow') !== pct) {
      elm.setAttribute('aria-valuenow', pct);
    }
  }

  return { init: init, HOST: HOST };
})();
