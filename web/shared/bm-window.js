/* BMWindow: the window-size menu.
 *
 * Every face is designed at one fixed size and only ever scaled as a whole,
 * never reflowed. In a browser the face is zoomed inside the browser window;
 * inside the plugin BMHost turns the choice into a request for a bigger or
 * smaller plugin window and fits the face to it.
 *
 * Reads: window.BMHost (loaded before it).
 */
window.BMWindow = (function () {
  'use strict';

  var SIZES = [
    { value: '0.75', text: '75 %' },
    { value: '0.9', text: '90 %' },
    { value: '1', text: '100 %' },
    { value: '1.1', text: '110 %' },
    { value: '1.25', text: '125 %' },
    { value: '1.5', text: '150 %' },
    { value: 'fit', text: 'Fit' }
  ];

  var CSS = [
    'html:has(body.win){height:100%}',
    // A face bigger than the browser window scrolls rather than being cut
    // off: the size menu must stay reachable to undo the choice. The grid's
    // track starts at the top left, so nothing overflows out of reach.
    'body.win{height:100%;margin:0!important;padding:0!important;overflow:auto;display:grid;place-items:center}',
    '.app.win{width:var(--w)!important;height:var(--h)!important;max-width:none;flex:none;overflow:hidden;margin:0!important}',
    '.bmWinSize{font:inherit;font-size:11px}'
  ].join('\n');

  function isMode(v) {
    for (var i = 0; i < SIZES.length; i++) if (SIZES[i].value === v) return true;
    return false;
  }

  function init(app, w, h, key, select) {
    if (!app) return;
    if (select === undefined) select = document.getElementById('winSize');
    var storeKey = 'bmwin2.' + key;

    // 1. Styles (once per document) and the designed size.
    if (!document.getElementById('bmWinCss')) {
      var st = document.createElement('style');
      st.id = 'bmWinCss';
      st.textContent = CSS;
      document.head.appendChild(st);
    }
    document.body.classList.add('win');
    app.classList.add('win');
    app.style.setProperty('--w', w + 'px');
    app.style.setProperty('--h', h + 'px');

    // How much of the face (with a little margin) the browser window holds.
    function room() {
      return Math.min(window.innerWidth / (w + 16), window.innerHeight / (h + 16));
    }

    // 2. The remembered choice. In a browser, a fixed size that this window
    // cannot show starts at 100 % instead (which also shrinks to fit); the
    // choice stays stored for a window big enough for it. Inside the plugin
    // the choice is the plugin window's size, so it is always taken.
    var mode = '1';
    try {
      var saved = window.localStorage.getItem(storeKey);
      if (isMode(saved)) mode = saved;
    } catch (e) { /* no storage: keep 100 % */ }
    var hosted = !!(window.BMHost && window.BMHost.active);
    if (!hosted && mode !== '1' && mode !== 'fit' && !(Number(mode) <= room())) mode = '1';

    var busy = false;

    // 3. Apply a size. The face's own listeners ("bmwindow") and everyone
    // else's ("resize") hear about it; our own resize handler ignores it.
    function apply() {
      var fit = room();
      if (!(fit >= 0.5)) fit = 0.5; // also catches NaN from a zero-sized window
      if (fit > 2) fit = 2;
      var z = mode === 'fit' ? fit : mode === '1' ? Math.min(1, fit) : Number(mode);
      app.style.zoom = String(z);
      busy = true;
      try {
        window.dispatchEvent(new Event('bmwindow'));
        window.dispatchEvent(new Event('resize'));
      } finally {
        busy = false;
      }
    }

    // 4. The menu.
    if (select) {
      select.textContent = '';
      select.classList.add('bmWinSize');
      SIZES.forEach(function (s) {
        var opt = document.createElement('option');
        opt.value = s.value;
        opt.textContent = s.text;
        select.appendChild(opt);
      });
      select.value = mode;
      select.title = 'Window size — designed at ' + w + ' × ' + h;
      select.addEventListener('change', function () {
        mode = isMode(select.value) ? select.value : '1';
        try { window.localStorage.setItem(storeKey, mode); } catch (e) { /* not remembered, still applied */ }
        apply();
      });
    }

    // 5. Only "100 %" and "Fit" depend on the browser window's size.
    var timer = 0;
    window.addEventListener('resize', function () {
      if (busy || (mode !== '1' && mode !== 'fit')) return;
      clearTimeout(timer);
      timer = setTimeout(apply, 80);
    });

    // 6.
    apply();
  }

  return { init: init, SIZES: SIZES };
})();
