/* Zarnet Lite's browser preview: outside the plugin, the face plays a sound
 * of its own through a JavaScript copy of the filter (zarnet-dsp.js in the
 * preview player of velmora-audio.js). This puts the player's controls in
 * the face's footer (Play, the sound menu, a file chooser and the monitor
 * level) and feeds the preview the face's settings in the full engine's
 * terms. Inside the plugin it does nothing.
 *
 * Reads: window.Velmora, window.ZarnetParams, window.velmoraWorkletBase,
 *   window.velmoraZarnetMath, window.velmoraZarnetWorklet (loaded before it).
 */
window.ZarnetPreview = (function () {
  'use strict';

  var TABLE = window.ZarnetParams;

  function clamp(x, a, b) { return x < a ? a : x > b ? b : x; }

  function workletCode() {
    var fns = [window.velmoraWorkletBase, window.velmoraZarnetMath, window.velmoraZarnetWorklet];
    for (var i = 0; i < fns.length; i++) if (typeof fns[i] !== 'function') return null;
    return fns.map(String).join('\n') +
      '\nvelmoraZarnetWorklet(velmoraWorkletBase(), velmoraZarnetMath());\n';
  }

  // The full engine's settings as the Lite holds them (a clean 24 dB
  // low-pass moved by a tempo-synced sine LFO, no envelope, no key), in the
  // preview's terms: each setting at its default, the fixed ones as the
  // plugin fixes them, the host parameters at the face's values, the tempo
  // the song's; a choice by its key, a switch as true or false.
  var MATH = typeof window.velmoraZarnetMath === 'function' ? window.velmoraZarnetMath() : null;
  var KEYS = MATH ? MATH.CHOICE_KEYS : {};

  function fullSettings(v, tempo) {
    var out = {};
    TABLE.settings.forEach(function (s) {
      var x = s.id in TABLE.fixed ? TABLE.fixed[s.id] : s.def;
      if (s.id in v) x = v[s.id];
      if (s.id === 'tempo') x = clamp(tempo, s.min, s.max);
      if (s.kind === 'toggle') x = x > 0.5;
      else if (s.kind === 'choice') x = KEYS[s.id] ? KEYS[s.id][clamp(Math.round(x), 0, s.max)] : x;
      out[s.id] = x;
    });
    return out;
  }

  function element(tag, props, attrs) {
    var node = document.createElement(tag);
    Object.keys(props).forEach(function (k) { node[k] = props[k]; });
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    return node;
  }

  /* o: { kit, app, loopBpm, tempo: () => the song's tempo, onMeter(report) }.
     Answers { preview, post() } (post sends the face's settings again), or
     null inside the plugin or where the preview cannot run. */
  function start(o) {
    var kit = o.kit, app = o.app;
    if (kit.HOST || !window.Velmora || typeof window.Velmora.preview !== 'function') return null;
    var code = workletCode();
    var foot = app && app.querySelector('.liteFoot');
    var status = document.getElementById('liteStatus');
    if (!code || !foot) return null;

    var get = foot.querySelector('.liteGet');
    var play = element('button', { type: 'button', id: 'play', className: 'liteBtn', textContent: 'Play' });
    var source = element('select', { id: 'source', className: 'liteBtn' }, { 'aria-label': 'Sound' });
    [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file…']].forEach(function (s) {
      source.appendChild(element('option', { value: s[0], textContent: s[1] }));
    });
    var file = element('input', { type: 'file', accept: 'audio/*', className: 'zHidden' }, { 'aria-hidden': 'true' });
    var monitor = element('input', { type: 'range', min: '-60', max: '6', step: '0.5', value: '0', className: 'mon zHidden' },
      { 'aria-label': 'Monitor level' });

    // Play and the menu go before the status so it keeps the rest of the line.
    foot.insertBefore(source, status || foot.firstChild);
    foot.insertBefore(play, source);
    foot.insertBefore(file, get);
    foot.insertBefore(monitor, get);
    if (status) status.textContent = 'Preview · loop at ' + o.loopBpm + ' BPM';

    var player = { preview: null, post: post };
    function post() {
      var preview = player.preview;
      if (!preview || typeof preview.post !== 'function') return;
      try {
        preview.post({ type: 'state', state: fullSettings(kit.v, o.tempo()) });
        preview.post({ type: 'host', bpm: o.tempo() });
      } catch (e) { /* the preview reports its own failures in the status line */ }
    }
    try {
      player.preview = window.Velmora.preview({
        code: code,
        name: 'velmora-zarnet',
        els: { source: source, play: play, monitor: monitor, status: status, file: file },
        onReady: post,
        onMessage: function (d) {
          if (d && typeof d === 'object' && d.type === 'meter') o.onMeter(d);
        }
      });
    } catch (e) {
      player.preview = null;
      if (status) status.textContent = 'Preview unavailable';
    }
    return player;
  }

  return { start: start };
})();
