/* Zarnet's filter engine for the browser preview.
 *
 * Two functions whose texts the face places into the preview's audio worklet
 * module after the frame's (velmora-worklet.js):
 *
 *   velmoraZarnetMath()         the engine's tables, constants and formulas,
 *                               pure, also usable on the page itself;
 *   velmoraZarnetWorklet(B, M)  given the frame's blocks B and the maths M,
 *                               defines the processor and registers it as
 *                               "velmora-zarnet".
 *
 * The processing is the plugin engine's, operation for operation: the same
 * gliding values, follower, LFO with its song lock, cutoff table, eight
 * filter copies per side, circuits and eight-times oversampling, in double
 * precision, so the preview and the plugin agree sample for sample.
 */
/* exported velmoraZarnetMath, velmoraZarnetWorklet */
function velmoraZarnetMath() {
  'use strict';

  var Q_MIN = 0.7071067811865476;   // 1/sqrt(2): resonance 0 %
  var Q_MAX = 40;                   // resonance 100 %: +32 dB at the cutoff
  var Q_SPAN = 56.5685424949238;    // Q_MAX / Q_MIN
  var K_MAX = 3.9;                  // Ladder feedback at 100 % (it sings at 4)
  var F_LOW = 16;
  var EDGE_S = 0.002;               // how long the LFO's jumps take
  var CYCLE_MASK = 1048575;         // LFO cycle numbers wrap at 2^20

  var TYPE_KEYS = ['lp', 'hp', 'bp', 'notch', 'peak'];

  // State-variable weights [high-pass, band-pass x damping, band-pass x
  // damping at resonance 0, low-pass].
  var SMIX = {
    lp: [0, 0, 0, 1],
    hp: [1, 0, 0, 0],
    bp: [0, 1, 0, 0],
    notch: [1, 0, 0, 1],
    peak: [1, 0, 1, 1]
  };

  // Ladder weights [loop input, stage 1 .. 4, plain input] by type and slope.
  var LMIX = {
    lp: { s12: [0, 0, 1, 0, 0, 0], s24: [0, 0, 0, 0, 1, 0] },
    hp: { s12: [1, -2, 1, 0, 0, 0], s24: [1, -4, 6, -4, 1, 0] },
    bp: { s12: [0, 2, -2, 0, 0, 0], s24: [0, 0, 4, -8, 4, 0] },
    notch: { s12: [1, -2, 2, 0, 0, 0], s24: [1, -4, 8, -8, 4, 0] },
    peak: { s12: [0.5, 0, 0, 0, 0, 0.5], s24: [1, 0, 0, 0, 0, 0] }
  };

  // The Ladder takes 1 / (1 + K) off the bass; this much of it (as a power of
  // 1 + K) is made up: half for low-pass, a quarter for notch and peak.
  var MAKEUP = { lp: 0.5, hp: 0, bp: 0, notch: 0.25, peak: 0.25 };

  var SHAPE_KEYS = ['sine', 'tri', 'up', 'down', 'square', 'sh', 'drift'];

  var M = {
    CIRCUITS: {
      clean: { name: 'Clean', note: 'State-variable filter: exact and linear until DRIVE is raised.' },
      ladder: { name: 'Ladder', note: 'Four saturating stages in a loop: round and thick, and the bass thins as RESONANCE rises.' },
      bite: { name: 'Bite', note: 'A hard clipper in the resonance path: the peak rings up to a ceiling and rasps.' }
    },
    TYPES: { lp: 'Low-pass', hp: 'High-pass', bp: 'Band-pass', notch: 'Notch', peak: 'Peak' },
    SLOPES: { s12: '12 dB', s24: '24 dB' },
    SHAPES: { sine: 'Sine', tri: 'Tri', up: 'Saw up', down: 'Saw dn', square: 'Square', sh: 'S&H', drift: 'Drift' },
    SHAPE_KEYS: SHAPE_KEYS,
    DIVS: {
      b4: { name: '4 bars', beats: 16 },
      b2: { name: '2 bars', beats: 8 },
      b1: { name: '1 bar', beats: 4 },
      n2: { name: '1/2', beats: 2 },
      n4: { name: '1/4', beats: 1 },
      n8: { name: '1/8', beats: 0.5 },
      n8t: { name: '1/8 T', beats: 1 / 3 },
      n16: { name: '1/16', beats: 0.25 }
    },
    Q_MIN: Q_MIN,
    Q_MAX: Q_MAX,
    Q_SPAN: Q_SPAN,
    K_MAX: K_MAX,
    F_LOW: F_LOW,
    EDGE_S: EDGE_S,
    BITE_C: 1.5,
    LADDER_C: 0.6,
    SMIX: SMIX,
    LMIX: LMIX,
    MAKEUP: MAKEUP,
    TYPE_KEYS: TYPE_KEYS,
    CYCLE_MASK: CYCLE_MASK,
    OSR: 8
  };

  // Each choice setting's options in index order (the plugin's choice lists),
  // as the keys the preview's settings use.
  M.CHOICE_KEYS = {
    circuit: Object.keys(M.CIRCUITS),
    type: TYPE_KEYS,
    slope: Object.keys(M.SLOPES),
    shape: SHAPE_KEYS,
    div: Object.keys(M.DIVS)
  };

  M.topHz = function (fs) { return Math.min(21000, 0.475 * fs); };

  M.clampHz = function (f, fs) {
    var top = M.topHz(fs);
    return f < F_LOW ? F_LOW : f > top ? top : f;
  };

  M.qOf = function (res) { return Q_MIN * Math.pow(Q_SPAN, res / 100); };

  // Two 24 dB sections share the work, so each gets the square root.
  M.dampOf = function (res, slope) {
    var q = M.qOf(res);
    return slope === 's24' ? 1 / Math.sqrt(q) : 1 / q;
  };

  M.ladderK = function (res) {
    var r = res / 100;
    return K_MAX * (1 - (1 - r) * (1 - r));
  };

  M.ladderMakeup = function (res, type) {
    var e = MAKEUP[type];
    return Math.pow(1 + M.ladderK(res), typeof e === 'number' ? e : 0);
  };

  M.driveK = function (drive) { return 4 * drive / 100; };

  // How much louder a quiet sound gets with DRIVE: the slope of the curve at 0.
  M.driveGain = function (circuit, drive) {
    var k = M.driveK(drive);
    if (circuit === 'bite') return Math.sqrt(Math.sqrt(1 + k * k * k * k));
    return Math.sqrt(1 + k * k);
  };

  M.beatsOf = function (div) {
    var d = Object.prototype.hasOwnProperty.call(M.DIVS, div) ? M.DIVS[div] : M.DIVS.n4;
    return d.beats;
  };

  M.rateOf = function (p) {
    if (p.sync) return p.tempo / 60 / M.beatsOf(p.div);
    return p.rate;
  };

  M.edgeOf = function (rate) { return Math.min(0.25, Math.max(0, rate * EDGE_S)); };

  // The random level of LFO cycle n, -1 <= level < 1: the 32-bit MurmurHash3
  // finaliser after a golden-ratio offset, as the plugin computes it.
  M.hash = function (n) {
    var h = (n + 0x9E3779B9) >>> 0;
    h = (h ^ (h >>> 16)) >>> 0;
    h = Math.imul(h, 0x85EBCA6B) >>> 0;
    h = (h ^ (h >>> 13)) >>> 0;
    h = Math.imul(h, 0xC2B2AE35) >>> 0;
    h = (h ^ (h >>> 16)) >>> 0;
    return h / 2147483648 - 1;
  };

  // LFO shape si at phase ph (0 <= ph < 1) of cycle n, jumps taking w of a cycle.
  M.lfo = function (si, ph, n, w) {
    var p = ph, a, b;
    switch (si) {
      case 0: return Math.sin(2 * 3.141592653589793 * p);
      case 1: {
        var f = p + 0.25;
        return 1 - 4 * Math.abs((f - Math.floor(f)) - 0.5);
      }
      case 2: return p < 1 - w ? 2 * p / (1 - w) - 1 : 1 - 2 * (p - (1 - w)) / w;
      case 3: return p < 1 - w ? 1 - 2 * p / (1 - w) : 2 * (p - (1 - w)) / w - 1;
      case 4:
        if (p < w) return 2 * p / w - 1;
        if (p < 0.5) return 1;
        if (p < 0.5 + w) return 1 - 2 * (p - 0.5) / w;
        return -1;
      case 5:
        b = M.hash(n);
        if (p < w) {
          a = M.hash((n - 1) & CYCLE_MASK);
          return a + (b - a) * p / w;
        }
        return b;
      default:
        a = M.hash(n);
        b = M.hash((n + 1) & CYCLE_MASK);
        return a + (b - a) * p * p * (3 - 2 * p);
    }
  };

  // The furthest the modulation can move the cutoff, in octaves.
  M.sweep = function (p) {
    return [-p.depth + Math.min(0, p.amount), p.depth + Math.max(0, p.amount)];
  };

  // The gain of the filter for a quiet sound at f with the cutoff at fc.
  M.response = function (circuit, type, slope, res, f, fc, fs) {
    var w = Math.tan(Math.PI * Math.min(f, 0.4995 * fs) / fs) / Math.tan(Math.PI * M.clampHz(fc, fs) / fs);
    var m;
    if (circuit === 'ladder') {
      m = (LMIX[type] || LMIX.lp)[slope === 's24' ? 's24' : 's12'];
      var K = M.ladderK(res);
      // a = 1 + jw and its powers
      var a2r = 1 - w * w, a2i = 2 * w;
      var a3r = a2r - a2i * w, a3i = a2i + a2r * w;
      var a4r = a2r * a2r - a2i * a2i, a4i = 2 * a2r * a2i;
      var dr = a4r + K, di = a4i;
      var nr = m[0] * a4r + m[1] * a3r + m[2] * a2r + m[3] * 1 + m[4] + m[5] * dr;
      var ni = m[0] * a4i + m[1] * a3i + m[2] * a2i + m[3] * w + m[5] * di;
      return Math.hypot(nr, ni) / Math.hypot(dr, di) * M.ladderMakeup(res, type);
    }
    m = SMIX[type] || SMIX.lp;
    var k = M.dampOf(res, slope), k0 = M.dampOf(0, slope);
    var g = Math.hypot(m[3] - m[0] * w * w, (m[1] * k + m[2] * k0) * w) / Math.hypot(1 - w * w, k * w);
    return slope === 's24' ? g * g : g;
  };

  return M;
}

function velmoraZarnetWorklet(B, M) {
  'use strict';

  // Gliding values, by index: the circuits' seventeen, then the modulation's.
  var K_ = 0, MH = 1, MB = 2, ML = 3, W24 = 4, KIN = 5, BT = 6, LK = 7,
    M0 = 8, M1 = 9, M2 = 10, M3 = 11, M4 = 12, MX = 13, LGI = 14, LGO = 15, XF = 16,
    LNF = 17, DEP = 18, AMT = 19, OFF = 20, SENS = 21, GLIDES = 22;

  var LATENCY = B.OS_LATENCY + B.OS_MORE_LATENCY;  // 83 samples
  var COPIES = 8;                // filter copies per side, one per oversampled phase
  var SLOTS = 10;                // doubles of memory per copy
  var PLACES = 4096;             // cutoff scale
  var LN_LOW = 2.772588722239781;  // ln 16
  var LN2 = 0.6931471805599453;
  var LOOK_BACK = 41;
  var CYCLE_MASK = M.CYCLE_MASK;
  var DAMP12_AT_RES0 = 1.414213562373095;
  var DAMP24_AT_RES0 = 1.189207115002721;
  var BEND_C = M.LADDER_C;
  var BEND_T3 = 0.5 + 4 / 3 * Math.log(4);   // the bend's antiderivative at |z| = 3
  var BITE_C = M.BITE_C;
  var SETTING_GLIDE_S = 0.02, SETTING_SNAP = 1e-6;
  var OFFSET_FADE_S = 0.005, OFFSET_SNAP = 1e-7;
  var MEMORY_LIMIT = 1e6, TINY = 1e-20;

  var TYPE_KEYS = M.TYPE_KEYS;
  var CIRCUIT_KEYS = M.CHOICE_KEYS.circuit;
  var SLOPE_KEYS = M.CHOICE_KEYS.slope;
  var SHAPE_KEYS = M.SHAPE_KEYS;
  var DIV_KEYS = M.CHOICE_KEYS.div;

  var SETTINGS = {
    freq: { min: 20, max: 20000, def: 1000 },
    res: { min: 0, max: 100, def: 30 },
    drive: { min: 0, max: 100, def: 0 },
    type: { options: TYPE_KEYS.slice(), def: 'lp' },
    slope: { options: SLOPE_KEYS.slice(), def: 's12' },
    circuit: { options: CIRCUIT_KEYS.slice(), def: 'clean' },
    depth: { min: 0, max: 5, def: 2 },
    rate: { min: 0.01, max: 30, def: 0.5 },
    sync: { bool: true, def: false },
    tempo: { min: 40, max: 240, def: 120 },
    div: { options: DIV_KEYS.slice(), def: 'n4' },
    shape: { options: SHAPE_KEYS.slice(), def: 'sine' },
    phase: { min: 0, max: 180, def: 0 },
    amount: { min: -6, max: 6, def: 0 },
    attack: { min: 0.1, max: 200, def: 5 },
    release: { min: 10, max: 2000, def: 150 },
    sens: { min: -24, max: 24, def: 0 },
    key: { bool: true, def: false }
  };

  function indexOf(keys, k) {
    var i = keys.indexOf(k);
    return i < 0 ? 0 : i;
  }

  // ---- the circuits' curves ---------------------------------------------------
  // ln x for a normal, positive, finite x, the plugin's own way (so the bend's
  // antiderivative agrees with the plugin's to the last bits): split off the
  // power of two, bring the mantissa into [sqrt(1/2), sqrt(2)) and sum
  // 2 atanh((m - 1) / (m + 1)) as a series.
  var logBuf = new Float64Array(1);
  var logBits = new Uint32Array(logBuf.buffer);
  var HIGH = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1 ? 1 : 0;  // word holding the exponent
  var LN2_HI = 0.693147180369123816490, LN2_LO = 1.90821492927058770002e-10, SQRT2 = 1.4142135623730951;

  function logPositive(x) {
    logBuf[0] = x;
    var hi = logBits[HIGH];
    var e = ((hi >>> 20) & 0x7ff) - 1023;
    logBits[HIGH] = (hi & 0x000fffff) | 0x3ff00000;
    var m = logBuf[0];
    if (m >= SQRT2) {
      m = m * 0.5;
      e = e + 1;
    }
    var s = (m - 1) / (m + 1), s2 = s * s;
    var p = 1 / 23;
    p = p * s2 + 1 / 21;
    p = p * s2 + 1 / 19;
    p = p * s2 + 1 / 17;
    p = p * s2 + 1 / 15;
    p = p * s2 + 1 / 13;
    p = p * s2 + 1 / 11;
    p = p * s2 + 1 / 9;
    p = p * s2 + 1 / 7;
    p = p * s2 + 1 / 5;
    p = p * s2 + 1 / 3;
    var lnm = 2 * s + 2 * s * (s2 * p);
    return e * LN2_HI + (lnm + e * LN2_LO);
  }

  // The Ladder's bend, a quick tanh, flat at +-1/c beyond |c v| = 3.
  function bend(v) {
    var z = BEND_C * v;
    if (z < -3) return -1 / BEND_C;
    if (z > 3) return 1 / BEND_C;
    var z2 = z * z;
    return v * (27 + z2) / (27 + 9 * z2);
  }

  function bendAD(v) {
    var z = Math.abs(BEND_C * v);
    var z2 = z * z;
    var r = z > 3 ? BEND_T3 + z - 3 : z2 / 18 + 4 / 3 * logPositive(1 + z2 / 3);
    return r / (BEND_C * BEND_C);
  }

  // The mean of the bend over the straight line from a to b.
  function bendMean(a, b) {
    var d = b - a;
    if (Math.abs(d) > 1e-5) return (bendAD(b) - bendAD(a)) / d;
    return bend((a + b) / 2);
  }

  // Bite's hard curve, u / (1 + u^4)^(1/4).
  function hardCurve(u) {
    var u2 = u * u;
    return u / Math.sqrt(Math.sqrt(1 + u2 * u2));
  }

  // One hard-curve antiderivative table serves every instance.
  var hardTable = null;

  class VelmoraZarnet extends B.VelmoraProcessor {
    constructor(options) {
      super(options, SETTINGS);
    }

    start() {
      var fs = this.fs;
      this.cv = new Float64Array(GLIDES);
      this.tv = new Float64Array(GLIDES);
      this.gEnd = new Float64Array(GLIDES);
      this.gStep = new Float64Array(GLIDES);

      // The cutoff scale: place i of 4096 between 16 Hz and the top cutoff
      // holds tan(pi f / fs), so a sample's cutoff needs no exp() and no tan().
      this.lnLow = LN_LOW;
      this.gScale = PLACES / (Math.log(M.topHz(fs)) - this.lnLow);
      this.gt = new Float64Array(PLACES + 2);
      var pi = 3.141592653589793;
      for (var i = 0; i < PLACES + 2; i++) this.gt[i] = Math.tan(pi / fs * Math.exp(this.lnLow + i / this.gScale));

      // Fractional fields start fractional (see the frame's constructor).
      this.envPk = this.envRaw = this.envNow = this.lo0 = this.lo1 = this.lfoPh = this.lfoRate = this.lfoW = NaN;
      this.snap = true;
      this.lfoCyc = 0;
      this.si = 0;
      this.lo0 = 0;
      this.lo1 = 0;
      this.envPk = 0;
      this.envRaw = 0;
      this.envNow = 0;
      this.lfoPh = 0;
      this.lfoRate = 0.5;
      this.lfoW = 0.001;
      if (!hardTable) hardTable = B.antiderivative(hardCurve, -32, 32, 32768);
      this.hard = hardTable;
      this.songLock = new B.SongPhase();
      this.songHost = { bpm: 120, playing: false, hasPosition: false, ppq: 0 };
      this.rw = 0;
      this.ring = new Float64Array(64);
      this.svfOn = true;
      this.ladOn = false;
      this.two = false;
      this.nl = false;

      this.mem = new Float64Array(2 * COPIES * SLOTS);  // [side][copy][slot]
      this.xp = new Float64Array(2);
      this.kk = [0, 0];
      this.os = [new B.Oversampler(), new B.Oversampler()];
      this.osMore = [new B.OversamplerMore(), new B.OversamplerMore()];
      this.cvc = new Float64Array(XF + 1);   // the circuits' own walk through a block's glides
      this.blockLen = 0;
      this.sizeBlock(128);

      this.rep = { cutL: 1000, cutR: 1000, env: 0, lfoPh: 0, lfoN: 0, lfoL: 0, lfoR: 0, keyed: 0, rate: 0.5, circ: 0 };
    }

    // Clears the sound's memory; the LFO runs on through it.
    reset() {
      this.envRaw = 0;
      this.envNow = 0;
      this.envPk = 0;
      this.lo0 = 0;
      this.lo1 = 0;
      this.snap = true;
      if (!isFinite(this.lfoPh)) this.lfoPh = 0;
      for (var c = 0; c < 2; c++) {
        this.os[c].reset();
        this.osMore[c].reset();
      }
      this.mem.fill(0);
      this.xp.fill(0);
      this.ring.fill(0);
      this.kk[0] = 0;
      this.kk[1] = 0;
    }

    latencyFor() { return LATENCY; }

    report() {
      var r = this.rep;
      return {
        cutL: r.cutL,
        cutR: r.cutR,
        env: Math.min(1, r.env),
        lfoPh: r.lfoPh,
        lfoN: r.lfoN,
        lfoL: r.lfoL,
        lfoR: r.lfoR,
        keyed: r.keyed,
        rate: r.rate,
        circ: r.circ
      };
    }

    // Targets of the gliding values from the settings.
    targets(p, t) {
      var r = p.res / 100, d = p.drive / 100;
      var type = indexOf(TYPE_KEYS, p.type), tk = TYPE_KEYS[type];
      var slope = indexOf(SLOPE_KEYS, p.slope);
      var circuit = indexOf(CIRCUIT_KEYS, p.circuit);
      var sm = M.SMIX[tk], lm = M.LMIX[tk][SLOPE_KEYS[slope]];

      var q = M.Q_MIN * Math.pow(M.Q_SPAN, r);
      t[K_] = slope === 1 ? 1 / Math.sqrt(q) : 1 / q;
      t[MH] = sm[0];
      t[MB] = sm[1] * t[K_] + sm[2] * (slope === 1 ? DAMP24_AT_RES0 : DAMP12_AT_RES0);
      t[ML] = sm[3];
      t[W24] = slope === 1 ? 1 : 0;
      t[KIN] = 4 * d;
      if (circuit === 0) t[BT] = 0;
      if (circuit === 2) t[BT] = 1;  // the Ladder leaves Bite's share where it was
      t[LK] = M.K_MAX * (1 - (1 - r) * (1 - r));
      for (var m = 0; m < 6; m++) t[M0 + m] = lm[m];
      var inGain = 1 + 16 * d * d;
      t[LGI] = inGain;
      t[LGO] = Math.pow(1 + t[LK], M.MAKEUP[tk]) / Math.sqrt(inGain);
      t[XF] = circuit === 1 ? 1 : 0;

      t[LNF] = Math.log(p.freq);
      t[DEP] = p.depth;
      t[AMT] = p.amount;
      t[OFF] = p.phase / 360;
      t[SENS] = Math.pow(10, p.sens / 20);
    }

    // No memory is kept for a circuit or section that is not in use.
    clearUnused() {
      var mem = this.mem, K = this.cv[K_];
      for (var o = 0; o < 2 * COPIES; o++) {
        var s = o * SLOTS, k;
        if (!this.svfOn) {
          for (k = 0; k < 6; k++) mem[s + k] = 0;
        } else if (!this.two) {
          mem[s + 3] = 0;
          mem[s + 4] = 0;
          mem[s + 5] = K;
        }
        if (!this.nl) {
          mem[s + 2] = K;
          mem[s + 5] = K;
        }
        if (!this.ladOn) for (k = 6; k < 10; k++) mem[s + k] = 0;
      }
    }

    sanitise() {
      var mem = this.mem, K = this.cv[K_];
      for (var o = 0; o < 2 * COPIES; o++) {
        var s = o * SLOTS;
        for (var k = 0; k < 10; k++) {
          var v = mem[s + k];
          if (k === 2 || k === 5) {
            if (!(Math.abs(v) < MEMORY_LIMIT)) mem[s + k] = K;
          } else if (!(Math.abs(v) < MEMORY_LIMIT) || Math.abs(v) < TINY) {
            mem[s + k] = 0;
          }
        }
      }
      if (!isFinite(this.xp[0])) this.xp[0] = 0;
      if (!isFinite(this.xp[1])) this.xp[1] = 0;
    }

    // The LFO's work for a block: tempo, rate, edge width, song lock, cycle
    // number, the song's take-over and a change of shape. Returns the start
    // phase; leaves the rate and edge width in lfoRate and lfoW.
    lfoBlock(n, snapped) {
      var p = this.p, host = this.host, fs = this.fs, cv = this.cv;
      var bpm = host.hasBpm ? host.bpm : p.tempo;
      var beats = 0, rate;
      if (p.sync === true) {
        beats = M.beatsOf(p.div);
        rate = bpm / 60 / beats;
      } else {
        rate = p.rate;
      }
      var w = Math.min(0.25, Math.max(0, M.EDGE_S * rate));
      this.lfoRate = rate;
      this.lfoW = w;

      var sh = this.songHost;
      sh.bpm = bpm;
      sh.playing = host.playing;
      sh.hasPosition = host.hasPosition;
      sh.ppq = host.ppq;
      var song = this.songLock, wasLocked = song.locked;
      var p0 = song.block(sh, beats, rate, n, fs);
      var lock = song.locked;

      var oldCyc = this.lfoCyc;
      if (lock) {
        var c = Math.floor(song.q - p0 + 0.5);
        var whole = Math.abs(c) < 1e15 ? c : 0;
        this.lfoCyc = ((whole % 1048576) + 1048576) % 1048576;
      }

      // The song takes over a free-running LFO: keep the value where it was
      // and let the difference fade, so the cutoff does not step.
      var pOld, cOld, pNew, cNew;
      if (lock && !wasLocked && !snapped) {
        pOld = this.lfoPh;
        cOld = oldCyc;
        pNew = p0;
        cNew = this.lfoCyc;
        this.lo0 += M.lfo(this.si, pOld, cOld, w) - M.lfo(this.si, pNew, cNew, w);
        pOld += cv[OFF];
        pNew += cv[OFF];
        if (pOld >= 1) { pOld -= 1; cOld = (cOld + 1) & CYCLE_MASK; }
        if (pNew >= 1) { pNew -= 1; cNew = (cNew + 1) & CYCLE_MASK; }
        this.lo1 += M.lfo(this.si, pOld, cOld, w) - M.lfo(this.si, pNew, cNew, w);
      }

      // A new shape starts from the old shape's value and glides to its own.
      var shape = indexOf(SHAPE_KEYS, p.shape);
      if (shape !== this.si) {
        var pr = p0 + cv[OFF], cr = this.lfoCyc;
        if (pr >= 1) { pr -= 1; cr = (cr + 1) & CYCLE_MASK; }
        this.lo0 += M.lfo(this.si, p0, this.lfoCyc, w) - M.lfo(shape, p0, this.lfoCyc, w);
        this.lo1 += M.lfo(this.si, pr, cr, w) - M.lfo(shape, pr, cr, w);
        this.si = shape;
      }
      return p0;
    }

    run(L, R, n) {
      var fs = this.fs, p = this.p, cv = this.cv, tv = this.tv;
      var end = this.gEnd, stepBy = this.gStep, j;

      this.targets(p, tv);
      var snapped = this.snap;
      if (snapped) {
        cv.set(tv);
        this.si = indexOf(SHAPE_KEYS, p.shape);
        // Until the page has sent its settings, follow the defaults at once.
        this.snap = !this.ready;
      }
      var k = 1 - Math.exp(-n / (SETTING_GLIDE_S * fs));
      var moving = false;
      for (j = 0; j < GLIDES; j++) {
        var e = cv[j] + (tv[j] - cv[j]) * k;
        if (Math.abs(tv[j] - e) < SETTING_SNAP) e = tv[j];
        end[j] = e;
        stepBy[j] = (e - cv[j]) / n;
        moving = moving || stepBy[j] !== 0;
      }

      this.svfOn = cv[XF] < 1 || tv[XF] < 1;
      this.ladOn = cv[XF] > 0 || tv[XF] > 0;
      this.two = cv[W24] > 0 || tv[W24] > 0;
      this.nl = cv[KIN] > 0 || tv[KIN] > 0 || cv[BT] > 0 || tv[BT] > 0;
      this.clearUnused();

      // The follower listens to the key when it is on and connected.
      var keyed = p.key === true && this.hasSide;
      var srcL = keyed ? this.sideL : L, srcR = keyed ? this.sideR : R;
      var pkDec = Math.exp(-100 / fs);
      var sm = 1 - Math.exp(-1000 / fs);
      var attackCoef = 1 - Math.exp(-1000 / (p.attack * fs));
      var releaseCoef = 1 - Math.exp(-1000 / (p.release * fs));

      var p0 = this.lfoBlock(n, snapped);
      var w = this.lfoW, rate = this.lfoRate;
      var dec = Math.exp(-1 / (OFFSET_FADE_S * fs));
      var stereo = cv[OFF] > 0 || tv[OFF] > 0;
      var gScale = this.gScale, lnLow = this.lnLow, octave = gScale * LN2, gt = this.gt;
      var ring = this.ring, rw = this.rw;
      var envPk = this.envPk, envRaw = this.envRaw, envNow = this.envNow;
      var lo0 = this.lo0, lo1 = this.lo1, si = this.si, cyc = this.lfoCyc;
      var inc = this.songLock.inc;
      if (n > this.blockLen) this.sizeBlock(n);
      var gL = this.gL, gR = this.gR;

      // Modulation, sample by sample: the follower, the LFO and each side's
      // cutoff coefficient. Only the modulation's gliding values move here;
      // the circuits walk through their own below, step for step the same.
      var ph = p0;
      var ul = 0, ur = 0, lv = 0, rv = 0;
      for (var i = 0; i < n; i++) {
        if (moving) for (j = LNF; j < GLIDES; j++) cv[j] += stepBy[j];

        // Envelope follower, listening 41 samples back like the LFO.
        var a = Math.max(Math.abs(srcL[i]), Math.abs(srcR[i]));
        ring[rw] = a;
        var x = ring[(rw - LOOK_BACK) & 63] * cv[SENS];
        rw = (rw + 1) & 63;
        envPk = envPk < x ? x : envPk * pkDec;
        envRaw += (envPk - envRaw) * (envRaw < envPk ? attackCoef : releaseCoef);
        envNow += (envRaw - envNow) * sm;
        var en = Math.min(1, envNow);

        // LFO and cutoff places.
        lv = M.lfo(si, ph, cyc, w) + lo0;
        var bias = (cv[LNF] - lnLow) * gScale + cv[AMT] * octave * en;
        ul = bias + cv[DEP] * octave * lv;
        if (!(ul > 0)) ul = 0;
        if (ul > PLACES) ul = PLACES;
        var i0 = ul | 0;
        var gl = gt[i0] + (gt[i0 + 1] - gt[i0]) * (ul - i0);
        var gr = gl;
        if (stereo) {
          var pr = ph + cv[OFF], cr = cyc;
          if (pr >= 1) { pr -= 1; cr = (cr + 1) & CYCLE_MASK; }
          rv = M.lfo(si, pr, cr, w) + lo1;
          ur = bias + cv[DEP] * octave * rv;
          if (!(ur > 0)) ur = 0;
          if (ur > PLACES) ur = PLACES;
          var i1 = ur | 0;
          gr = gt[i1] + (gt[i1 + 1] - gt[i1]) * (ur - i1);
        } else {
          rv = lv;
          ur = ul;
        }
        if (lo0 !== 0 || lo1 !== 0) {
          lo0 *= dec;
          lo1 *= dec;
          if (Math.abs(lo0) < OFFSET_SNAP) lo0 = 0;
          if (Math.abs(lo1) < OFFSET_SNAP) lo1 = 0;
        }
        gL[i] = gl;
        gR[i] = gr;

        ph += inc;
        if (ph >= 1) { ph -= 1; cyc = (cyc + 1) & CYCLE_MASK; }
      }

      // Each side through its eight-times chain: all the way up, the circuits
      // over every oversampled sample in time order, all the way down. The
      // way up never depends on the circuits, so this is the plugin's
      // interleaved order of work with the same arithmetic on every value.
      var osL = this.os[0], osR = this.os[1], moreL = this.osMore[0], moreR = this.osMore[1];
      var b4L = this.b4L, b4R = this.b4R, b8L = this.b8L, b8R = this.b8R;
      osL.upPair(osR, L, R, n, b4L, b4R);
      moreL.upPair(moreR, b4L, b4R, 4 * n, b8L, b8R);
      this.core(0, b8L, gL, n, moving);
      this.core(1, b8R, gR, n, moving);
      moreL.downPair(moreR, b8L, b8R, 4 * n, b4L, b4R);
      osL.downPair(osR, b4L, b4R, n, L, R);

      this.rw = rw;
      this.envPk = envPk;
      this.envRaw = envRaw;
      this.envNow = envNow;
      this.lo0 = lo0;
      this.lo1 = lo1;
      this.lfoCyc = cyc;

      // Settle the block: exact glide ends, clean memory and state.
      cv.set(end);
      this.sanitise();
      for (j = 0; j < GLIDES; j++) {
        if (!isFinite(cv[j])) {
          cv[j] = tv[j];
          this.snap = true;
        }
      }
      if (!(isFinite(ph) && ph >= 0 && ph < 1)) ph = 0;
      this.lfoPh = ph;
      this.songLock.ph = ph;
      if (!isFinite(this.lo0)) this.lo0 = 0;
      if (!isFinite(this.lo1)) this.lo1 = 0;
      if (!isFinite(this.envRaw) || Math.abs(this.envRaw) < TINY) this.envRaw = 0;
      if (!isFinite(this.envNow) || Math.abs(this.envNow) < TINY) this.envNow = 0;
      if (!isFinite(this.envPk) || Math.abs(this.envPk) < TINY) this.envPk = 0;

      // Live values for the page.
      var rep = this.rep;
      rep.cutL = Math.exp(lnLow + ul / gScale);
      rep.cutR = Math.exp(lnLow + ur / gScale);
      rep.env = Math.min(1, this.envNow);
      rep.lfoPh = this.lfoPh;
      rep.lfoN = this.lfoCyc;
      rep.lfoL = lv;
      rep.lfoR = rv;
      rep.keyed = keyed ? 1 : 0;
      rep.rate = rate;
      rep.circ = cv[XF] >= 1 ? 1 : cv[XF] > 0 ? -1 : cv[BT] >= 1 ? 2 : cv[BT] > 0 ? -1 : 0;
    }

    sizeBlock(n) {
      this.blockLen = n;
      this.gL = new Float64Array(n);
      this.gR = new Float64Array(n);
      this.b4L = new Float64Array(4 * n);
      this.b4R = new Float64Array(4 * n);
      this.b8L = new Float64Array(8 * n);
      this.b8R = new Float64Array(8 * n);
    }

    // The circuits for one side over a block: buf holds the side's 8n
    // oversampled inputs in time order and receives the outputs; gs holds the
    // cutoff coefficient of each base sample. Each oversampled sample uses its
    // own copy of the filter memory (eight per side) and the input before it.
    core(ch, buf, gs, n, moving) {
      var cv = this.cvc, stepBy = this.gStep, mem = this.mem, hard = this.hard;
      var svfOn = this.svfOn, two = this.two, nl = this.nl, ladOn = this.ladOn;
      var base = ch * COPIES * SLOTS, kk = this.kk[ch], xp = this.xp[ch], j;
      for (j = 0; j <= XF; j++) cv[j] = this.cv[j];

      for (var i = 0; i < n; i++) {
        if (moving) for (j = 0; j <= XF; j++) cv[j] += stepBy[j];
        var K = cv[K_], mh = cv[MH], mb = cv[MB], ml = cv[ML], w24 = cv[W24], kd = cv[KIN], bt = cv[BT];
        var kf = cv[LK], lgi = cv[LGI], lgo = cv[LGO], xf = cv[XF], mx = cv[MX];
        var m0 = cv[M0], m1 = cv[M1], m2 = cv[M2], m3 = cv[M3], m4 = cv[M4];
        var linear = svfOn && !ladOn && !nl && kd === 0;
        var kd2 = kd * kd, softScale = Math.sqrt(1 + kd2), hardScale = Math.sqrt(Math.sqrt(1 + kd2 * kd2)) / kd;

        // What depends only on the sample's cutoff: the state-variable
        // denominator without drive and the Ladder's stage gain and loop
        // solution.
        var g = gs[i];
        var den = 1 + g * (g + K);
        var G = g / (1 + g), G2 = G * G;
        var la = 1 / (1 + kf * (G2 * G2));

        if (linear) {
          // Clean without drive: the same sections as below with nothing to
          // decide per sample (the Lite's circuit, so the usual case).
          for (var lr = 0; lr < 8; lr++) {
            var la8 = 8 * i + lr;
            var lx = buf[la8];
            var ls = base + kk * SLOTS;
            kk = (kk + 1) & (COPIES - 1);
            var lu = (lx + xp) * 0.5;
            xp = lx;
            var a1 = mem[ls], a2 = mem[ls + 1];
            var bp1 = (a1 + g * (lu - a2)) / den;
            var lp1 = a2 + g * bp1;
            mem[ls] = 2 * bp1 - a1;
            mem[ls + 1] = 2 * lp1 - a2;
            var ly = mh * (lu - K * bp1 - lp1) + mb * bp1 + ml * lp1;
            if (two) {
              var c1 = mem[ls + 3], c2 = mem[ls + 4];
              var bp2 = (c1 + g * (ly - c2)) / den;
              var lp2 = c2 + g * bp2;
              mem[ls + 3] = 2 * bp2 - c1;
              mem[ls + 4] = 2 * lp2 - c2;
              var ly2 = mh * (ly - K * bp2 - lp2) + mb * bp2 + ml * lp2;
              ly = ly + w24 * (ly2 - ly);
            }
            buf[la8] = ly;
          }
          continue;
        }

        for (var r = 0; r < 8; r++) {
          var at = 8 * i + r;
          var x = buf[at];
          var s = base + kk * SLOTS;
          kk = (kk + 1) & (COPIES - 1);
          var xPrev = xp;
          xp = x;
          var y = 0;

          if (svfOn) {
            // Drive: the soft curve x sqrt((1 + kd^2) / (1 + kd^2 x^2)),
            // averaged exactly over the line from the previous input (without
            // drive, the plain mean of the two); Bite blends in its hard curve.
            var u;
            if (kd === 0) {
              u = (x + xPrev) * 0.5;
            } else {
              u = (x + xPrev) * softScale / (Math.sqrt(1 + kd2 * x * x) + Math.sqrt(1 + kd2 * xPrev * xPrev));
              if (bt > 0) {
                var ha = kd * xPrev, hb = kd * x;
                var hm = Math.abs(hb - ha) > 1e-4 ? (hard(hb) - hard(ha)) / (hb - ha) : hardCurve((ha + hb) / 2);
                var hardOut = hardScale * hm;
                u = bt >= 1 ? hardOut : u + bt * (hardOut - u);
              }
            }
            // One state-variable section for 12 dB, a second on its output for
            // 24 dB (slots ic1, ic2 and the damping used last). With drive or
            // Bite the damping gives way as the band-pass level rises: first
            // estimated with the last damping, then solved with the one that
            // level asks for. Without them the denominator is the sample's own.
            var sections = two ? 2 : 1, sin = u;
            for (var sec = 0; sec < sections; sec++) {
              var so = s + 3 * sec;
              var ic1 = mem[so], ic2 = mem[so + 1];
              var ge = ic1 + g * (sin - ic2);
              var keff = K, bp;
              if (nl) {
                var bpPrev = ge / (1 + g * (g + mem[so + 2]));
                var rr = 0, tt;
                if (bt < 1) {
                  tt = kd * 0.5 * bpPrev;
                  rr = (1 - bt) / Math.sqrt(1 + tt * tt);
                }
                if (bt > 0) {
                  tt = BITE_C * bpPrev;
                  var tt2 = tt * tt;
                  rr = rr + bt / Math.sqrt(Math.sqrt(1 + tt2 * tt2));
                }
                keff = 2 - (2 - K) * rr;
                mem[so + 2] = keff;
                bp = ge / (1 + g * (g + keff));
              } else {
                bp = ge / den;
              }
              var lp = ic2 + g * bp;
              mem[so] = 2 * bp - ic1;
              mem[so + 1] = 2 * lp - ic2;
              var out = mh * (sin - keff * bp - lp) + mb * bp + ml * lp;
              if (sec === 0) y = out;
              else y = y + w24 * (out - y);
              sin = out;
            }
          }

          if (ladOn) {
            // The Ladder: four bending one-pole stages in one loop. The
            // feedback is worked out as if no stage bent; the loop's input
            // node is averaged over the line from the previous input with the
            // loop's own part held, so the average does not delay the loop.
            var s1 = mem[s + 6], s2 = mem[s + 7], s3 = mem[s + 8], s4 = mem[s + 9];
            var xin = x * lgi, xinp = xPrev * lgi;
            var fb = la * kf * (1 - G) * (((s1 * G + s2) * G + s3) * G + s4);
            var y0 = bendMean(la * xinp - fb, la * xin - fb);
            var v = (y0 - s1) * G;
            var y1 = v + s1;
            s1 = y1 + v;
            v = (bend(y1) - s2) * G;
            var y2 = v + s2;
            s2 = y2 + v;
            v = (bend(y2) - s3) * G;
            var y3 = v + s3;
            s3 = y3 + v;
            v = (bend(y3) - s4) * G;
            var y4 = v + s4;
            s4 = y4 + v;
            mem[s + 6] = s1;
            mem[s + 7] = s2;
            mem[s + 8] = s3;
            mem[s + 9] = s4;
            var xm = 0;
            if (mx !== 0) xm = mx * bendMean(xinp, xin);
            var yl = (m0 * y0 + m1 * y1 + m2 * y2 + m3 * y3 + m4 * y4 + xm) * lgo;
            y = y + xf * (yl - y);
          }
          buf[at] = y;
        }
      }
      this.kk[ch] = kk;
      this.xp[ch] = xp;
    }
  }

  VelmoraZarnet.SETTINGS = SETTINGS;
  VelmoraZarnet.bend = bend;
  VelmoraZarnet.bendAD = bendAD;
  VelmoraZarnet.bendMean = bendMean;
  VelmoraZarnet.hardCurve = hardCurve;
  VelmoraZarnet.logPositive = logPositive;

  registerProcessor('velmora-zarnet', VelmoraZarnet);
  return VelmoraZarnet;
}
