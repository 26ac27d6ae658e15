/* Velmora preview sound.
 *
 * Opened in an ordinary browser, a Velmora face has no host to make sound, so
 * it brings its own: Velmora.preview(o) runs the product's processor in the
 * browser's audio thread (an audio worklet whose module the face hands over as
 * text) and feeds it a drum loop, pink noise, an audio file or the live input,
 * heard through a monitor level. Velmora.sounds makes the two built-in sounds.
 *
 * Inside the plugin the host makes the sound: Velmora.preview then returns an
 * inert object that only forwards messages, and no audio context is made.
 *
 * Reads: window.BMHost (loaded before it).
 */
window.Velmora = (function (V) {
  'use strict';

  var LOOP_BPM = 104;

  // ---- the built-in sounds ----------------------------------------------------

  // Eight seconds of pink noise, each channel drawn on its own and levelled to
  // an RMS of -18 dB, so it sits where programme material usually does.
  function pinkNoise(ctx) {
    var sr = ctx.sampleRate, n = Math.round(8 * sr);
    var buf = ctx.createBuffer(2, n, sr);
    var v = new Float64Array(n);
    for (var c = 0; c < 2; c++) {
      var b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0, i;
      for (i = 0; i < n; i++) {
        var w = Math.random() * 2 - 1;
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.969 * b2 + w * 0.153852;
        b3 = 0.8665 * b3 + w * 0.3104856;
        b4 = 0.55 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.016898;
        var s = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        v[i] = s;
        sum += s * s;
      }
      var rms = Math.sqrt(sum / n);
      var g = rms > 0 ? Math.pow(10, -18 / 20) / rms : 0;
      var d = buf.getChannelData(c);
      for (i = 0; i < n; i++) d[i] = v[i] * g;
    }
    return buf;
  }

  // Two bars of 4/4 at 104 BPM, built by adding voices into silence: kick,
  // snare, a ghost snare, sixteen hats and a bass line. Play makes it the
  // moment it is pressed, so it has to cost milliseconds, not the tenth of a
  // second that drawing every hit afresh took: each kind of hit has its tone
  // and its decays drawn once (the decays and the bass's oscillator run as
  // recurrences rather than an exp() or sin() per sample) and is then added
  // in wherever it falls. The noise comes from a fixed generator, so the loop
  // is the same on every page.
  function drumLoop(ctx) {
    var sr = ctx.sampleRate, beat = 60 / LOOP_BPM;
    var n = Math.round(8 * beat * sr);
    var L = new Float64Array(n), R = new Float64Array(n);
    var seed = 7;
    var i;
    function noise() {
      seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
      return seed / 0x3fffffff - 1;
    }
    function samples(seconds) { return Math.round(seconds * sr); }
    // e^(-t / tau) at each of `len` samples from t = 0.
    function decay(len, tau) {
      var d = new Float64Array(len), step = Math.exp(-1 / (tau * sr)), v = 1;
      for (var k = 0; k < len; k++) {
        d[k] = v;
        v *= step;
      }
      return d;
    }
    // Adds `len` samples of fn(k), k counting from the hit, at `at` seconds.
    function voice(at, len, pan, fn) {
      var start = Math.round(at * sr);
      var gl = Math.min(1, 1 - pan), gr = Math.min(1, 1 + pan);
      for (var k = 0; k < len && start + k < n; k++) {
        var x = fn(k);
        L[start + k] += x * gl;
        R[start + k] += x * gr;
      }
    }

    // Kick: a sine falling from 153 Hz towards 45 Hz, with a click of noise.
    var kickLen = samples(0.6), kickTone = new Float64Array(kickLen);
    var sweep = decay(kickLen, 0.03), body = decay(kickLen, 0.2), click = 0.004 * sr;
    for (i = 0; i < kickLen; i++) {
      kickTone[i] = Math.sin(2 * Math.PI * (45 * i / sr + 3.6 * (1 - sweep[i]))) * body[i] * 0.95;
    }
    function kick(k) { return k < click ? kickTone[k] + 0.3 * noise() : kickTone[k]; }

    // Snare: decaying noise over a 190 Hz ring.
    var snareLen = samples(0.4), rattle = decay(snareLen, 0.085), ring = decay(snareLen, 0.05);
    var snareTone = new Float64Array(snareLen);
    for (i = 0; i < snareLen; i++) snareTone[i] = Math.sin(2 * Math.PI * 190 * i / sr) * 0.4 * ring[i];
    function snare(k) { return noise() * 0.5 * rattle[k] + snareTone[k]; }

    // Hats: differenced (so bright) noise with a fast decay.
    var hatEnv = decay(samples(0.15), 0.028), hatPrev = 0;
    function hat(amp) {
      return function (k) {
        var v = noise();
        var x = (v - hatPrev) * amp * hatEnv[k];
        hatPrev = v;
        return x;
      };
    }

    // Bass: a note of two beats less 20 ms, with its second and third
    // harmonics, a 6 ms rise, a decay to 45 % and a 20 ms release.
    var bassDur = 2 * beat - 0.02, bassLen = samples(bassDur), swell = decay(bassLen, 0.25), notes = {};
    function bass(f) {
      if (!notes[f]) {
        var w = new Float64Array(bassLen);
        var turnC = Math.cos(2 * Math.PI * f / sr), turnS = Math.sin(2 * Math.PI * f / sr), c = 1, s = 0;
        for (var frame = 0; frame < bassLen; frame++) {
          var t = frame / sr;
          // sin x + 0.3 sin 2x + 0.12 sin 3x, from sin x and cos x alone
          var tone = s * (1 + 0.6 * c) + 0.12 * s * (3 - 4 * s * s);
          w[frame] = tone * 0.3 * Math.min(1, t / 0.006) * (0.45 + 0.55 * swell[frame]) * Math.min(1, (bassDur - t) / 0.02);
          var c2 = c * turnC - s * turnS;
          s = s * turnC + c * turnS;
          c = c2;
        }
        notes[f] = w;
      }
      var wave = notes[f];
      return function (k) { return wave[k]; };
    }

    [0, 1.5, 2, 4, 5.5, 6, 6.75].forEach(function (b) { voice(b * beat, kickLen, 0, kick); });
    [1, 3, 5, 7].forEach(function (b) { voice(b * beat, snareLen, 0.1, snare); });
    voice(7.5 * beat, samples(0.3), -0.1, function (k) { return snare(k) * 0.5; });
    for (var h = 0; h < 16; h++) {
      var odd = h % 2 === 1;
      voice(h * 0.5 * beat, hatEnv.length, odd ? 0.35 : -0.35, hat(odd ? 0.2 : 0.11));
    }
    [[0, 55], [2, 55], [4, 65.41], [6, 49]].forEach(function (note) {
      voice(note[0] * beat, bassLen, 0, bass(note[1]));
    });

    var peak = 0;
    for (i = 0; i < n; i++) peak = Math.max(peak, Math.abs(L[i]), Math.abs(R[i]));
    var buf = ctx.createBuffer(2, n, sr);
    var dl = buf.getChannelData(0), dr = buf.getChannelData(1);
    for (i = 0; i < n; i++) {
      dl[i] = peak > 0 ? L[i] / peak * 0.7 : 0;
      dr[i] = peak > 0 ? R[i] / peak * 0.7 : 0;
    }
    return buf;
  }

  V.sounds = { pinkNoise: pinkNoise, drumLoop: drumLoop };

  // ---- the preview ------------------------------------------------------------

  function call(fn, arg) {
    if (typeof fn === 'function') return fn(arg);
    return undefined;
  }

  function errorText(e) {
    return e && typeof e === 'object' && e.message ? String(e.message) : String(e);
  }

  // What a preview holds: its context, its processor node and monitor, the
  // sources that play (and the side chain's), the live input's stream, the
  // file chosen, whether it plays, and the sounds' buffers.
  function previewRecord(host, ctx) {
    return {
      host: host,
      ctx: ctx,
      node: null,
      mon: null,
      src: null,
      sideSrc: null,
      sideIn: null,
      stream: null,
      file: null,
      fileName: '',
      playing: false,
      buffers: {}
    };
  }

  // Inside the plugin nothing sounds here: settings go to the face's own
  // handler, anything else to the engine over the bridge.
  function inert(o) {
    var A = Object.assign(previewRecord(true, { sampleRate: 48000, currentTime: 0, state: 'running' }), {
      onState: null,
      post: function (m) {
        if (m === null || typeof m !== 'object') return;
        if (m.type === 'state') call(A.onState, m.state);
        else if (window.BMHost && typeof window.BMHost.msg === 'function') window.BMHost.msg(m);
      },
      feed: function (d) { call(o.onMessage, d); },
      ensure: function () {},
      start: function () {},
      stop: function () {},
      loadFile: function () {}
    });
    setTimeout(function () { call(o.onReady, A); }, 0);
    return A;
  }

  // A sample rate asked for in the page's address (?rate=96000), if sensible.
  function rateQuery() {
    var q = null;
    try { q = new URLSearchParams(window.location.search).get('rate'); } catch (e) { return 0; }
    if (q === null || q === '') return 0;
    var r = Number(q);
    return r >= 8000 && r <= 192000 ? r : 0;
  }

  function monitorGain(db) {
    return db <= -60 ? 0 : Math.pow(10, db / 20);
  }

  V.preview = function (o) {
    o = o || {};
    if (window.BMHost && window.BMHost.active) return inert(o);

    var els = o.els || {};
    var ready = null;      // the promise of the processor, once asked for
    var generation = 0;    // a later start or stop supersedes an unfinished start
    var playingKind = '';  // the menu value of the sound that plays
    // The menu value chosen before "Audio file…": where the menu returns when
    // the file chooser is cancelled or the file cannot be read, unless a
    // sound plays, in which case it shows that sound.
    var settled = els.source ? els.source.value : 'loop';

    var P = previewRecord(false, null);

    function status(text) {
      if (els.status) els.status.textContent = text;
    }

    function monitorDb() {
      var v = els.monitor ? parseFloat(els.monitor.value) : 0;
      return isFinite(v) ? v : 0;
    }

    // The menu shows the sound that plays, else the one chosen before.
    function settle() {
      if (els.source) els.source.value = P.playing && playingKind ? playingKind : settled;
    }

    function optionText(value) {
      var menu = els.source;
      if (menu && menu.options) {
        for (var i = 0; i < menu.options.length; i++) {
          if (menu.options[i].value === value) return menu.options[i].textContent;
        }
      }
      return value;
    }

    // The audio context and the processor, made once. The module is loaded
    // from a data address so that the page also works opened from disk.
    async function make() {
      var AC = window.AudioContext || window.webkitAudioContext;
      if (!AC) throw new Error('this browser has no Web Audio');
      var rate = rateQuery();
      var ctx = rate ? new AC({ sampleRate: rate, latencyHint: 'interactive' }) : new AC({ latencyHint: 'interactive' });
      try {
        if (!ctx.audioWorklet) throw new Error('this browser has no audio worklets');
        var loading = ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' + encodeURIComponent(String(o.code || '')));
        // The module loads on the audio thread; the sound about to be played
        // is made here meanwhile, so that Play waits for neither in turn.
        var kind = els.source ? els.source.value : 'loop';
        if (kind !== 'file' && kind !== 'input') builtIn(kind, ctx);
        await loading;
        var two = o.inputs === 2;
        var node = new AudioWorkletNode(ctx, o.name, {
          numberOfInputs: two ? 2 : 1,
          numberOfOutputs: 1,
          outputChannelCount: [2],
          channelCount: 2,
          channelCountMode: 'explicit'
        });
        if (two) {
          P.sideIn = ctx.createGain();
          P.sideIn.connect(node, 0, 1);
        }
        var mon = ctx.createGain();
        mon.gain.value = monitorGain(monitorDb());
        node.connect(mon);
        mon.connect(ctx.destination);
        node.port.onmessage = function (e) {
          // The processor keeps running (and its LFO keeps turning) after a
          // stop: without sound its levels are not news, so the face settles
          // at rest exactly as it does with no sound in the plugin.
          var d = e.data;
          if (!P.playing && d && typeof d === 'object' && d.type === 'meter') return;
          call(o.onMessage, d);
        };
        P.ctx = ctx;
        P.node = node;
        P.mon = mon;
      } catch (e) {
        ctx.close().catch(function () {});
        throw e;
      }
      call(o.onReady, P);
      return P;
    }

    P.ensure = function () {
      if (!ready) {
        ready = make();
        // A failure (no device, a module that does not load) may be retried.
        ready.catch(function () { ready = null; });
      }
      return ready;
    };

    P.post = function (message, transfer) {
      if (!P.node) return;
      if (transfer) P.node.port.postMessage(message, transfer);
      else P.node.port.postMessage(message);
    };

    P.stop = function () {
      [P.src, P.sideSrc].forEach(function (s) {
        if (!s) return;
        try { s.disconnect(); } catch (e) { /* already disconnected */ }
        if (typeof s.stop === 'function') {
          try { s.stop(); } catch (e) { /* already stopped */ }
        }
      });
      P.src = null;
      P.sideSrc = null;
      if (P.stream) {
        P.stream.getTracks().forEach(function (t) { t.stop(); });
        P.stream = null;
      }
      P.playing = false;
      P.post({ type: 'host', playing: false });
      if (els.play) {
        els.play.textContent = 'Play';
        els.play.classList.remove('on');
      }
    };

    function builtIn(kind, ctx) {
      var custom = o.custom && Object.prototype.hasOwnProperty.call(o.custom, kind) ? o.custom[kind] : null;
      if (custom) {
        if (!P.buffers[kind]) {
          var made = custom(ctx);
          P.buffers[kind] = made && made.main ? { main: made.main, side: made.side || null } : { main: made, side: null };
        }
        return { main: P.buffers[kind].main, side: P.buffers[kind].side, label: optionText(kind) };
      }
      if (kind === 'file') return { main: P.file, side: null, label: P.fileName };
      if (kind === 'pink') {
        P.buffers.pink = P.buffers.pink || pinkNoise(ctx);
        return { main: P.buffers.pink, side: null, label: 'Pink noise' };
      }
      P.buffers.loop = P.buffers.loop || drumLoop(ctx);
      return { main: P.buffers.loop, side: null, label: 'Drum loop' };
    }

    P.start = async function () {
      var mine = ++generation;
      try {
        await P.ensure();
        var ctx = P.ctx;
        await ctx.resume();
        if (mine !== generation) return;
        P.stop();

        var kind = els.source ? els.source.value : 'loop';
        var src, side = null, label;
        if (kind === 'input') {
          // A microphone must not howl through the speakers: the monitor is
          // muted first and has to be raised by hand.
          if (els.monitor) els.monitor.value = '-60';
          P.mon.gain.cancelScheduledValues(ctx.currentTime);
          P.mon.gain.value = 0;
          var stream = await navigator.mediaDevices.getUserMedia({
            audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false }
          });
          if (mine !== generation) {
            stream.getTracks().forEach(function (t) { t.stop(); });
            return;
          }
          P.stream = stream;
          src = ctx.createMediaStreamSource(stream);
          label = 'Live input · monitor muted';
        } else if (kind === 'file' && !P.file) {
          if (els.file) els.file.click();
          return;
        } else {
          var s = builtIn(kind, ctx);
          // The sound starts at once: the button promises sound. Only a pair
          // of sources (the sound and its side chain) is given a moment's
          // lead, for the two must begin on the same frame, which two starts
          // already in the past do not promise.
          var when = s.side && P.sideIn ? ctx.currentTime + 0.05 : 0;
          src = ctx.createBufferSource();
          src.buffer = s.main;
          src.loop = true;
          src.start(when);
          if (s.side && P.sideIn) {
            side = ctx.createBufferSource();
            side.buffer = s.side;
            side.loop = true;
            side.connect(P.sideIn);
            side.start(when);
          }
          label = s.label;
        }

        src.connect(P.node);
        P.src = src;
        P.sideSrc = side;
        call(o.tap, P);
        P.playing = true;
        playingKind = kind;
        settled = kind;
        // The preview's song starts at bar 1 whenever the sound starts, so
        // tempo-synced movement is heard locking to it.
        P.post({ type: 'host', playing: true, ppq: 0 });
        if (els.play) {
          els.play.textContent = 'Stop';
          els.play.classList.add('on');
        }
        status(label + ' · ' + (ctx.sampleRate / 1000).toFixed(1) + ' kHz');
      } catch (e) {
        P.stop();
        status('Audio could not start: ' + errorText(e));
      }
    };

    P.loadFile = async function (file) {
      if (!file) return;
      try {
        await P.ensure();
        status('Reading ' + file.name + '…');
        var bytes = await file.arrayBuffer();
        var decoded = await P.ctx.decodeAudioData(bytes);
        P.file = decoded;
        P.fileName = file.name;
        if (els.source) els.source.value = 'file';
      } catch (e) {
        status('That file could not be read as audio');
        settle();
        return;
      }
      await P.start();
    };

    // ---- the page's controls ----
    if (els.play) {
      // The audio side takes a moment to start (the processor's module loads
      // on the audio thread, the loop is made): it starts as the button goes
      // down, a gesture that lets audio start, so that it is all but ready
      // by the click.
      var arm = function () { if (!P.playing) P.ensure(); };
      els.play.addEventListener('pointerdown', arm);
      els.play.addEventListener('keydown', function (e) {
        if (e.key === ' ' || e.key === 'Enter') arm();
      });
      els.play.addEventListener('click', function () {
        if (P.playing) {
          generation++;
          P.stop();
          status('Audio idle');
        } else {
          P.start();
        }
      });
    }
    if (els.source) {
      els.source.addEventListener('change', function () {
        if (els.source.value === 'file') {
          if (els.file) els.file.click();
          return;
        }
        settled = els.source.value;
        if (P.playing) P.start();
      });
    }
    if (els.file) {
      els.file.addEventListener('change', function () {
        var f = els.file.files && els.file.files[0];
        els.file.value = '';
        if (f) P.loadFile(f);
        else settle();
      });
      // The chooser closed without a file.
      els.file.addEventListener('cancel', settle);
    }
    if (els.monitor) {
      els.monitor.addEventListener('input', function () {
        if (P.mon && P.ctx) P.mon.gain.setTargetAtTime(monitorGain(monitorDb()), P.ctx.currentTime, 0.02);
      });
    }

    return P;
  };

  return V;
})(window.Velmora && typeof window.Velmora === 'object' ? window.Velmora : {});
