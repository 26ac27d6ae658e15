/* BMHost: the page's end of the plugin bridge.
 *
 * Inside the plugin the framework injects window.__JUCE__ with a backend that
 * can emit events to the editor and deliver its "bmState" pushes. Outside it
 * (the page opened in a browser) nothing is sent and attach() does nothing,
 * so a face can call everything here unconditionally.
 *
 * Reads: window.__JUCE__ (loaded before it).
 */
window.BMHost = (function () {
  'use strict';

  var UI_MAX = 8000;     // the editor keeps at most this many characters of page text
  var ECHO_MS = 250;     // how long the face's own move beats the plugin's echo of it

  var juce = window.__JUCE__;
  var H = {
    active: !!(juce && juce.backend),
    clip: 1,
    touched: {},
    sr: 0,
    started: false
  };

  function send(obj) {
    try {
      window.__JUCE__.backend.emitEvent('bm', obj);
    } catch (e) {
      // Outside the plugin there is no bridge: sending is simply a no-op.
    }
  }

  // Cut to whole characters (code points), never through a surrogate pair,
  // so the editor always receives well-formed text.
  function cutText(s, max) {
    if (s.length <= max) return s;
    var out = '', n = 0;
    for (var ch of s) {
      if (n === max) break;
      out += ch;
      n++;
    }
    return out;
  }

  function plain(x) {
    if (!ArrayBuffer.isView(x)) return x;
    if (x instanceof DataView) return Array.from(new Uint8Array(x.buffer, x.byteOffset, x.byteLength));
    return Array.from(x, Number);
  }

  H.set = function (id, v) {
    if (!H.started) return; // the plugin has not told us its values yet: do not overwrite them
    H.touched[id] = performance.now();
    send({ t: 'set', id: id, v: v });
  };

  H.grab = function (id, on) {
    send({ t: 'grab', id: id, v: !!on });
  };

  H.saveUi = function (text) {
    if (!H.started) return;
    send({ t: 'ui', v: cutText(String(text), UI_MAX) });
  };

  H.msg = function (v) {
    var out;
    if (ArrayBuffer.isView(v)) {
      out = plain(v);
    } else if (Array.isArray(v)) {
      out = v.map(plain);
    } else if (v !== null && typeof v === 'object') {
      out = {};
      for (var k in v) {
        if (Object.prototype.hasOwnProperty.call(v, k)) out[k] = plain(v[k]);
      }
    } else {
      out = v;
    }
    send({ t: 'msg', v: out });
  };

  H.fresh = function (id) {
    var t = H.touched[id];
    return typeof t !== 'number' || performance.now() - t > ECHO_MS;
  };

  var CSS = [
    'body.hosted{background:#050506}',
    'body.hosted.win{display:block!important;position:fixed!important;left:0!important;top:0!important;' +
      'overflow:hidden!important;min-height:0!important;margin:0!important;place-items:start!important}',
    'html:has(body.hosted){overflow:hidden;background:#050506}',
    '[data-bmhost]{zoom:1!important}',
    'body.hosted .std{display:none!important}',
    '.bmHostHide{visibility:hidden!important}',
    // The face's frame and drop shadow lie outside it: at the designed shape
    // they fall beyond the view, in a view of another shape they would stand
    // as a stray bronze line beside the fitted face.
    'body.hosted #app{border-radius:0!important;box-shadow:none!important}',
    'body.hosted #source,body.hosted #play,body.hosted .mon{display:none!important}'
  ].join('\n');

  H.attach = function (o) {
    if (!H.active || !o || !o.app) return;
    var app = o.app;
    var width = o.width, height = o.height;

    // 1. Styles, the hosted class and the elements to hide.
    var style = document.createElement('style');
    style.textContent = CSS;
    document.head.appendChild(style);
    document.body.classList.add('hosted');
    (o.hide || []).forEach(function (sel) {
      try {
        document.querySelectorAll(sel).forEach(function (el) { el.classList.add('bmHostHide'); });
      } catch (e) { /* a bad selector hides nothing */ }
    });

    // 2. Take over the face's scale. The web view keeps text at 9 px or more
    // under CSS zoom, which made labels outgrow their boxes in small windows,
    // so the face is scaled with a transform; whoever reads the zoom (pointer
    // and canvas arithmetic) still gets the true scale, and writes are ignored.
    var scale = 1;
    app.style.removeProperty('zoom');
    app.setAttribute('data-bmhost', '');
    try {
      Object.defineProperty(app.style, 'zoom', {
        configurable: true,
        get: function () { return String(scale); },
        set: function () {}
      });
    } catch (e) { /* go on without it: the forced zoom:1 rule still holds */ }

    var realGCS = window.getComputedStyle;
    window.getComputedStyle = function (el, pseudo) {
      var cs = realGCS.apply(window, arguments);
      if (el !== app || pseudo) return cs;
      return new Proxy(cs, {
        get: function (t, k) {
          if (k === 'zoom') return String(scale);
          if (k === 'getPropertyValue') {
            return function (name) { return name === 'zoom' ? String(scale) : t.getPropertyValue(name); };
          }
          var v = Reflect.get(t, k, t);
          return typeof v === 'function' ? v.bind(t) : v;
        }
      });
    };

    // 3. Fit the face into what the view really shows.
    function fit() {
      var vw = window.innerWidth * H.clip;
      var vh = window.innerHeight * H.clip;
      var z = Math.min(vw / width, vh / height);
      document.body.style.width = vw + 'px';
      document.body.style.height = vh + 'px';
      if (isFinite(z) && z > 0.05) {
        scale = z;
        app.style.transformOrigin = 'left top';
        app.style.transform = 'scale(' + z + ')';
      }
    }

    // 4. The window-size menu decides the plugin window's size.
    var asked = null;
    window.addEventListener('bmwindow', function () {
      fit();
      var menu = document.getElementById('winSize');
      var val = menu ? menu.value : '1';
      var want = val === 'fit' ? 1 : Number(val);
      if (!want || !isFinite(want)) want = 1;
      if (want !== asked) {
        asked = want;
        send({ t: 'zoom', v: want });
      }
    });

    // 5. Follow the view's size.
    window.addEventListener('resize', fit);
    if (typeof ResizeObserver === 'function') {
      try { new ResizeObserver(fit).observe(document.documentElement); } catch (e) { /* resize events suffice */ }
    }

    // 6. State pushes. A face that throws must never stop the stream.
    try {
      window.__JUCE__.backend.addEventListener('bmState', function (d) {
        if (!d || typeof d !== 'object') return;
        if (typeof d.clip === 'number' && d.clip > 0.2 && d.clip <= 1 && Math.abs(d.clip - H.clip) > 0.004) {
          H.clip = d.clip;
          fit();
        }
        if (d.sr) H.sr = d.sr;
        try {
          if (typeof d.ui === 'string' && o.onUi) o.onUi(d.ui);
          if (o.onState) o.onState(d);
        } catch (e) { /* swallowed on purpose */ }
        H.started = true;
      });
    } catch (e) { /* a bridge without listeners: nothing will arrive */ }

    // 7. Fit once and announce the page.
    fit();
    send({ t: 'ready' });
  };

  return H;
})();
