/* The browser preview's processing frame.
 *
 * velmoraWorkletBase() is never called on the page itself: the face places
 * its text, with a product engine's, into the audio worklet module it loads,
 * and the module calls it there. It returns the frame every preview processor
 * is built on (VelmoraProcessor) and the building blocks the engines share.
 *
 * The frame is the browser twin of the plugin's effect frame: settings are
 * checked against the processor's list, the input is cleaned, the dry signal
 * stays lined up with the engine's delay for mix and bypass, a delay change
 * happens behind a short fade, a failure never leaves noise behind, and levels
 * are posted to the page. Where the plugin's frame works in doubles, the
 * numbers here are the same operations in the same order, so the preview
 * sounds like the plugin sample for sample.
 */
/* global sampleRate */  // the audio worklet scope's own, where the module runs
/* exported velmoraWorkletBase */
function velmoraWorkletBase() {
  'use strict';

  var DLEN = 131072;                // dry delay line length (power of two)
  var DMASK = DLEN - 1;
  var MAX_DELAY = DLEN - 4096;      // largest engine delay, samples
  var LIMIT = 64;                   // input is limited to +-64
  var BROKEN = 1e9;                 // output at or beyond this is broken
  var GLIDE_S = 0.02;               // mix, gain and bypass glide
  var GLIDE_SNAP = 1e-5;
  var FADE_S = 0.01;                // delay-change fade ramp
  var METER_EVERY = 512;            // samples between meter messages
  var MAX_FAULT_MESSAGES = 3;

  function tiny(v) { return v > -1e-20 && v < 1e-20; }

  function clean(v) {
    if (typeof v !== 'number' || v !== v || tiny(v)) return 0;
    return v > LIMIT ? LIMIT : v < -LIMIT ? -LIMIT : v;
  }

  function num(v, lo, hi, fallback) {
    if (typeof v !== 'number' || v !== v) return fallback;
    return v < lo ? lo : v > hi ? hi : v;
  }

  function glideTowards(now, target, k) {
    var next = now + (target - now) * k;
    return Math.abs(target - next) < GLIDE_SNAP ? target : next;
  }

  function errorText(e) {
    if (e && typeof e === 'object' && 'message' in e) return String(e.message);
    return String(e);
  }

  // ---- half-band filters ---------------------------------------------------
  // Kaiser-windowed half-band designs: coefficient i is the tap at distance
  // 2i + 1 from the centre (the centre tap is 0.5, even distances are 0), and
  // one side sums to exactly 0.25 so a constant passes at unity.
  function besselI0(x) {
    var sum = 1, term = 1;
    for (var k = 1; k <= 39; k++) {
      var r = x / (2 * k);
      term *= r * r;
      sum += term;
    }
    return sum;
  }

  function halfband(M, beta) {
    var D = (M + 1) / 2, L = M + 1, pi = 3.141592653589793;
    var i0Beta = besselI0(beta);
    var c = new Float64Array(D), sum = 0, i;
    for (i = 0; i < D; i++) {
      var k = 2 * i + 1, r = k / L;
      c[i] = Math.sin(pi * k / 2) / (pi * k) * besselI0(beta * Math.sqrt(1 - r * r)) / i0Beta;
      sum += c[i];
    }
    for (i = 0; i < D; i++) c[i] = c[i] / sum * 0.25;
    return c;
  }

  var designs = {};
  function design(name, M, beta) {
    return designs[name] || (designs[name] = halfband(M, beta));
  }

  var HB_TAPS = 36, HB2_TAPS = 8, HB3_TAPS = 6;
  var OS_LATENCY = 71 + 1 + 8;        // 80 base-rate samples
  var OS_MORE_LATENCY = (11 + 1) / 4; // 3 more for the extra doubling

  // Runs fn(value, phase) at four times the sample rate: phases 0..3 in time
  // order for every base-rate sample, with a fixed delay of 80 samples.
  //
  // The way up (1x -> 2x -> 4x) never depends on what fn returns, so each
  // oversampler is also two halves with their own counters: up() turns n
  // base-rate samples into 4n, down() brings 4n processed samples back to n.
  // An engine can run the whole way up for a block, process every 4x sample
  // in one loop and come down again: each value meets exactly the arithmetic
  // of step(), which is itself built from the two halves.
  //
  // The circular buffers are kept twice over (every sample is written at p
  // and p + size), so each filter reads one contiguous window without masking
  // its indices; the sums run over the taps in order from 0, as always.
  function Oversampler() {
    this.hb = design('HB', 71, 10.5);
    this.hb2 = design('HB2', 15, 13);
    this.x = new Float64Array(2 * 128);   // base-rate input history
    this.w = new Float64Array(2 * 256);   // 2x samples coming down
    this.bx = new Float64Array(2 * 64);   // 2x samples going up
    this.bw = new Float64Array(2 * 128);  // processed 4x samples
    this.iu = 0;
    this.ju = 0;
    this.id = 0;
    this.jd = 0;
    this.one = new Float64Array(1);
    this.four = new Float64Array(4);
  }

  Oversampler.prototype.reset = function () {
    this.x.fill(0);
    this.w.fill(0);
    this.bx.fill(0);
    this.bw.fill(0);
    this.iu = this.ju = this.id = this.jd = 0;
  };

  Oversampler.prototype.up = function (src, n, dst) {
    var hb = this.hb, x = this.x, bx = this.bx;
    var c0 = this.hb2[0], c1 = this.hb2[1], c2 = this.hb2[2], c3 = this.hb2[3];
    var c4 = this.hb2[4], c5 = this.hb2[5], c6 = this.hb2[6], c7 = this.hb2[7];
    var i = this.iu, j = this.ju, t, k, h, q;
    for (k = 0; k < n; k++) {
      var p = i & 127, v = src[k];
      x[p] = v;
      x[p + 128] = v;
      var top = p + 128;  // x[i - d] is x[top - d]

      // 1x -> 2x: the even sample is a delayed copy, the odd one the filter.
      var e = x[top - HB_TAPS];
      var acc = 0, a = top - HB_TAPS, b = top - HB_TAPS + 1;
      for (t = 0; t < HB_TAPS; t++) acc += hb[t] * (x[a - t] + x[b + t]);
      var o = 2 * acc;

      // 2x -> 4x
      for (h = 0; h < 2; h++) {
        q = j & 63;
        bx[q] = bx[q + 64] = h === 0 ? e : o;
        var m = q + 64 - HB2_TAPS;  // bx[j - 8]
        var a2 = 0;
        a2 += c0 * (bx[m] + bx[m + 1]);
        a2 += c1 * (bx[m - 1] + bx[m + 2]);
        a2 += c2 * (bx[m - 2] + bx[m + 3]);
        a2 += c3 * (bx[m - 3] + bx[m + 4]);
        a2 += c4 * (bx[m - 4] + bx[m + 5]);
        a2 += c5 * (bx[m - 5] + bx[m + 6]);
        a2 += c6 * (bx[m - 6] + bx[m + 7]);
        a2 += c7 * (bx[m - 7] + bx[m + 8]);
        dst[4 * k + 2 * h] = bx[m];
        dst[4 * k + 2 * h + 1] = 2 * a2;
        j = j + 1;
      }
      i = (i + 1) & 65535;
      j = j & 65535;
    }
    this.iu = i;
    this.ju = j;
  };

  Oversampler.prototype.down = function (src, n, dst) {
    var hb = this.hb, w = this.w, bw = this.bw;
    var c0 = this.hb2[0], c1 = this.hb2[1], c2 = this.hb2[2], c3 = this.hb2[3];
    var c4 = this.hb2[4], c5 = this.hb2[5], c6 = this.hb2[6], c7 = this.hb2[7];
    var i = this.id, j = this.jd, t, k, h;
    for (k = 0; k < n; k++) {
      // 4x -> 2x, only the sample that is kept: centred 2 (j - 8), which is
      // 17 behind the newest sample 2j + 1.
      for (h = 0; h < 2; h++) {
        var pe = (2 * j) & 127, po = (2 * j + 1) & 127;
        var ve = src[4 * k + 2 * h], vo = src[4 * k + 2 * h + 1];
        bw[pe] = ve;
        bw[pe + 128] = ve;
        bw[po] = vo;
        bw[po + 128] = vo;
        var m = po + 128 - 17;
        var d2 = 0.5 * bw[m];
        d2 += c0 * (bw[m - 1] + bw[m + 1]);
        d2 += c1 * (bw[m - 3] + bw[m + 3]);
        d2 += c2 * (bw[m - 5] + bw[m + 5]);
        d2 += c3 * (bw[m - 7] + bw[m + 7]);
        d2 += c4 * (bw[m - 9] + bw[m + 9]);
        d2 += c5 * (bw[m - 11] + bw[m + 11]);
        d2 += c6 * (bw[m - 13] + bw[m + 13]);
        d2 += c7 * (bw[m - 15] + bw[m + 15]);
        var pw = (2 * i + h) & 255;
        w[pw] = d2;
        w[pw + 256] = d2;
        j = j + 1;
      }

      // 2x -> 1x, centred 2 (i - 36), which is 73 behind the newest 2i + 1.
      var c = ((2 * i + 1) & 255) + 256 - 73;
      var y = 0.5 * w[c];
      for (t = 0; t < HB_TAPS; t++) y += hb[t] * (w[c - 2 * t - 1] + w[c + 2 * t + 1]);
      dst[k] = y;
      i = (i + 1) & 65535;
      j = j & 65535;
    }
    this.id = i;
    this.jd = j;
  };

  // Both channels of a stereo pair in one pass: this oversampler carries the
  // left, `other` the right, and their counters run together. Per channel
  // every value is computed exactly as up() and down() compute it; the pair
  // only shares the loops and the coefficients.
  Oversampler.prototype.upPair = function (other, srcL, srcR, n, dstL, dstR) {
    var hb = this.hb, xl = this.x, xr = other.x, bl = this.bx, br = other.bx;
    var c0 = this.hb2[0], c1 = this.hb2[1], c2 = this.hb2[2], c3 = this.hb2[3];
    var c4 = this.hb2[4], c5 = this.hb2[5], c6 = this.hb2[6], c7 = this.hb2[7];
    var i = this.iu, j = this.ju, t, k, h, c;
    for (k = 0; k < n; k++) {
      var p = i & 127, vl = srcL[k], vr = srcR[k];
      xl[p] = vl;
      xl[p + 128] = vl;
      xr[p] = vr;
      xr[p + 128] = vr;
      var top = p + 128;

      var el = xl[top - HB_TAPS], er = xr[top - HB_TAPS];
      var accL = 0, accR = 0, a = top - HB_TAPS, b = top - HB_TAPS + 1;
      for (t = 0; t < HB_TAPS; t += 4) {
        c = hb[t];
        accL += c * (xl[a - t] + xl[b + t]);
        accR += c * (xr[a - t] + xr[b + t]);
        c = hb[t + 1];
        accL += c * (xl[a - t - 1] + xl[b + t + 1]);
        accR += c * (xr[a - t - 1] + xr[b + t + 1]);
        c = hb[t + 2];
        accL += c * (xl[a - t - 2] + xl[b + t + 2]);
        accR += c * (xr[a - t - 2] + xr[b + t + 2]);
        c = hb[t + 3];
        accL += c * (xl[a - t - 3] + xl[b + t + 3]);
        accR += c * (xr[a - t - 3] + xr[b + t + 3]);
      }
      var ol = 2 * accL, orr = 2 * accR;

      for (h = 0; h < 2; h++) {
        var q = j & 63;
        bl[q] = bl[q + 64] = h === 0 ? el : ol;
        br[q] = br[q + 64] = h === 0 ? er : orr;
        var m = q + 64 - HB2_TAPS;
        var sl = 0, sr = 0;
        sl += c0 * (bl[m] + bl[m + 1]);
        sr += c0 * (br[m] + br[m + 1]);
        sl += c1 * (bl[m - 1] + bl[m + 2]);
        sr += c1 * (br[m - 1] + br[m + 2]);
        sl += c2 * (bl[m - 2] + bl[m + 3]);
        sr += c2 * (br[m - 2] + br[m + 3]);
        sl += c3 * (bl[m - 3] + bl[m + 4]);
        sr += c3 * (br[m - 3] + br[m + 4]);
        sl += c4 * (bl[m - 4] + bl[m + 5]);
        sr += c4 * (br[m - 4] + br[m + 5]);
        sl += c5 * (bl[m - 5] + bl[m + 6]);
        sr += c5 * (br[m - 5] + br[m + 6]);
        sl += c6 * (bl[m - 6] + bl[m + 7]);
        sr += c6 * (br[m - 6] + br[m + 7]);
        sl += c7 * (bl[m - 7] + bl[m + 8]);
        sr += c7 * (br[m - 7] + br[m + 8]);
        var at = 4 * k + 2 * h;
        dstL[at] = bl[m];
        dstL[at + 1] = 2 * sl;
        dstR[at] = br[m];
        dstR[at + 1] = 2 * sr;
        j = j + 1;
      }
      i = (i + 1) & 65535;
      j = j & 65535;
    }
    this.iu = other.iu = i;
    this.ju = other.ju = j;
  };

  Oversampler.prototype.downPair = function (other, srcL, srcR, n, dstL, dstR) {
    var hb = this.hb, wl = this.w, wr = other.w, bl = this.bw, br = other.bw;
    var c0 = this.hb2[0], c1 = this.hb2[1], c2 = this.hb2[2], c3 = this.hb2[3];
    var c4 = this.hb2[4], c5 = this.hb2[5], c6 = this.hb2[6], c7 = this.hb2[7];
    var i = this.id, j = this.jd, t, k, h, c;
    for (k = 0; k < n; k++) {
      for (h = 0; h < 2; h++) {
        var pe = (2 * j) & 127, po = (2 * j + 1) & 127, at = 4 * k + 2 * h;
        var v = srcL[at];
        bl[pe] = v;
        bl[pe + 128] = v;
        v = srcR[at];
        br[pe] = v;
        br[pe + 128] = v;
        v = srcL[at + 1];
        bl[po] = v;
        bl[po + 128] = v;
        v = srcR[at + 1];
        br[po] = v;
        br[po + 128] = v;
        var m = po + 128 - 17;
        var dl = 0.5 * bl[m], dr = 0.5 * br[m];
        dl += c0 * (bl[m - 1] + bl[m + 1]);
        dr += c0 * (br[m - 1] + br[m + 1]);
        dl += c1 * (bl[m - 3] + bl[m + 3]);
        dr += c1 * (br[m - 3] + br[m + 3]);
        dl += c2 * (bl[m - 5] + bl[m + 5]);
        dr += c2 * (br[m - 5] + br[m + 5]);
        dl += c3 * (bl[m - 7] + bl[m + 7]);
        dr += c3 * (br[m - 7] + br[m + 7]);
        dl += c4 * (bl[m - 9] + bl[m + 9]);
        dr += c4 * (br[m - 9] + br[m + 9]);
        dl += c5 * (bl[m - 11] + bl[m + 11]);
        dr += c5 * (br[m - 11] + br[m + 11]);
        dl += c6 * (bl[m - 13] + bl[m + 13]);
        dr += c6 * (br[m - 13] + br[m + 13]);
        dl += c7 * (bl[m - 15] + bl[m + 15]);
        dr += c7 * (br[m - 15] + br[m + 15]);
        var pw = (2 * i + h) & 255;
        wl[pw] = dl;
        wl[pw + 256] = dl;
        wr[pw] = dr;
        wr[pw + 256] = dr;
        j = j + 1;
      }

      var ctr = ((2 * i + 1) & 255) + 256 - 73;
      var yl = 0.5 * wl[ctr], yr = 0.5 * wr[ctr];
      for (t = 0; t < HB_TAPS; t += 4) {
        var d = 2 * t;
        c = hb[t];
        yl += c * (wl[ctr - d - 1] + wl[ctr + d + 1]);
        yr += c * (wr[ctr - d - 1] + wr[ctr + d + 1]);
        c = hb[t + 1];
        yl += c * (wl[ctr - d - 3] + wl[ctr + d + 3]);
        yr += c * (wr[ctr - d - 3] + wr[ctr + d + 3]);
        c = hb[t + 2];
        yl += c * (wl[ctr - d - 5] + wl[ctr + d + 5]);
        yr += c * (wr[ctr - d - 5] + wr[ctr + d + 5]);
        c = hb[t + 3];
        yl += c * (wl[ctr - d - 7] + wl[ctr + d + 7]);
        yr += c * (wr[ctr - d - 7] + wr[ctr + d + 7]);
      }
      dstL[k] = yl;
      dstR[k] = yr;
      i = (i + 1) & 65535;
      j = j & 65535;
    }
    this.id = other.id = i;
    this.jd = other.jd = j;
  };

  // One base-rate sample in, one out; fn(value, phase) runs for the four 4x
  // samples in time order and returns each processed sample.
  Oversampler.prototype.step = function (v, fn) {
    var one = this.one, four = this.four;
    one[0] = v;
    this.up(one, 1, four);
    for (var q = 0; q < 4; q++) four[q] = fn(four[q], q);
    this.down(four, 1, one);
    return one[0];
  };

  // One more doubling, nested inside an Oversampler's function: one 4x sample
  // in, fn(value, phase) for the two 8x samples, one 4x sample out. The same
  // two halves, and the same doubled buffers, as the Oversampler.
  function OversamplerMore() {
    this.hb3 = design('HB3', 11, 12);
    this.x = new Float64Array(2 * 32);   // 4x input history
    this.w = new Float64Array(2 * 64);   // processed 8x samples
    this.iu = 0;
    this.id = 0;
    this.one = new Float64Array(1);
    this.two = new Float64Array(2);
  }

  OversamplerMore.prototype.reset = function () {
    this.x.fill(0);
    this.w.fill(0);
    this.iu = this.id = 0;
  };

  OversamplerMore.prototype.up = function (src, n, dst) {
    var x = this.x, i = this.iu;
    var c0 = this.hb3[0], c1 = this.hb3[1], c2 = this.hb3[2], c3 = this.hb3[3], c4 = this.hb3[4], c5 = this.hb3[5];
    for (var k = 0; k < n; k++) {
      var p = i & 31, v = src[k];
      x[p] = v;
      x[p + 32] = v;
      var m = p + 32 - HB3_TAPS;  // x[i - 6]
      var acc = 0;
      acc += c0 * (x[m] + x[m + 1]);
      acc += c1 * (x[m - 1] + x[m + 2]);
      acc += c2 * (x[m - 2] + x[m + 3]);
      acc += c3 * (x[m - 3] + x[m + 4]);
      acc += c4 * (x[m - 4] + x[m + 5]);
      acc += c5 * (x[m - 5] + x[m + 6]);
      dst[2 * k] = x[m];
      dst[2 * k + 1] = 2 * acc;
      i = (i + 1) & 65535;
    }
    this.iu = i;
  };

  OversamplerMore.prototype.down = function (src, n, dst) {
    var w = this.w, i = this.id;
    var c0 = this.hb3[0], c1 = this.hb3[1], c2 = this.hb3[2], c3 = this.hb3[3], c4 = this.hb3[4], c5 = this.hb3[5];
    for (var k = 0; k < n; k++) {
      var pe = (2 * i) & 63, po = (2 * i + 1) & 63;
      var ve = src[2 * k], vo = src[2 * k + 1];
      w[pe] = ve;
      w[pe + 64] = ve;
      w[po] = vo;
      w[po + 64] = vo;
      // centred 2 (i - 6), which is 13 behind the newest 2i + 1
      var c = po + 64 - 13;
      var y = 0.5 * w[c];
      y += c0 * (w[c - 1] + w[c + 1]);
      y += c1 * (w[c - 3] + w[c + 3]);
      y += c2 * (w[c - 5] + w[c + 5]);
      y += c3 * (w[c - 7] + w[c + 7]);
      y += c4 * (w[c - 9] + w[c + 9]);
      y += c5 * (w[c - 11] + w[c + 11]);
      dst[k] = y;
      i = (i + 1) & 65535;
    }
    this.id = i;
  };

  OversamplerMore.prototype.upPair = function (other, srcL, srcR, n, dstL, dstR) {
    var xl = this.x, xr = other.x, i = this.iu;
    var c0 = this.hb3[0], c1 = this.hb3[1], c2 = this.hb3[2], c3 = this.hb3[3], c4 = this.hb3[4], c5 = this.hb3[5];
    for (var k = 0; k < n; k++) {
      var p = i & 31, vl = srcL[k], vr = srcR[k];
      xl[p] = vl;
      xl[p + 32] = vl;
      xr[p] = vr;
      xr[p + 32] = vr;
      var m = p + 32 - HB3_TAPS;
      var al = 0, ar = 0;
      al += c0 * (xl[m] + xl[m + 1]);
      ar += c0 * (xr[m] + xr[m + 1]);
      al += c1 * (xl[m - 1] + xl[m + 2]);
      ar += c1 * (xr[m - 1] + xr[m + 2]);
      al += c2 * (xl[m - 2] + xl[m + 3]);
      ar += c2 * (xr[m - 2] + xr[m + 3]);
      al += c3 * (xl[m - 3] + xl[m + 4]);
      ar += c3 * (xr[m - 3] + xr[m + 4]);
      al += c4 * (xl[m - 4] + xl[m + 5]);
      ar += c4 * (xr[m - 4] + xr[m + 5]);
      al += c5 * (xl[m - 5] + xl[m + 6]);
      ar += c5 * (xr[m - 5] + xr[m + 6]);
      dstL[2 * k] = xl[m];
      dstL[2 * k + 1] = 2 * al;
      dstR[2 * k] = xr[m];
      dstR[2 * k + 1] = 2 * ar;
      i = (i + 1) & 65535;
    }
    this.iu = other.iu = i;
  };

  OversamplerMore.prototype.downPair = function (other, srcL, srcR, n, dstL, dstR) {
    var wl = this.w, wr = other.w, i = this.id;
    var c0 = this.hb3[0], c1 = this.hb3[1], c2 = this.hb3[2], c3 = this.hb3[3], c4 = this.hb3[4], c5 = this.hb3[5];
    for (var k = 0; k < n; k++) {
      var pe = (2 * i) & 63, po = (2 * i + 1) & 63, v;
      v = srcL[2 * k];
      wl[pe] = v;
      wl[pe + 64] = v;
      v = srcR[2 * k];
      wr[pe] = v;
      wr[pe + 64] = v;
      v = srcL[2 * k + 1];
      wl[po] = v;
      wl[po + 64] = v;
      v = srcR[2 * k + 1];
      wr[po] = v;
      wr[po + 64] = v;
      var c = po + 64 - 13;
      var yl = 0.5 * wl[c], yr = 0.5 * wr[c];
      yl += c0 * (wl[c - 1] + wl[c + 1]);
      yr += c0 * (wr[c - 1] + wr[c + 1]);
      yl += c1 * (wl[c - 3] + wl[c + 3]);
      yr += c1 * (wr[c - 3] + wr[c + 3]);
      yl += c2 * (wl[c - 5] + wl[c + 5]);
      yr += c2 * (wr[c - 5] + wr[c + 5]);
      yl += c3 * (wl[c - 7] + wl[c + 7]);
      yr += c3 * (wr[c - 7] + wr[c + 7]);
      yl += c4 * (wl[c - 9] + wl[c + 9]);
      yr += c4 * (wr[c - 9] + wr[c + 9]);
      yl += c5 * (wl[c - 11] + wl[c + 11]);
      yr += c5 * (wr[c - 11] + wr[c + 11]);
      dstL[k] = yl;
      dstR[k] = yr;
      i = (i + 1) & 65535;
    }
    this.id = other.id = i;
  };

  OversamplerMore.prototype.step = function (v, fn) {
    var one = this.one, two = this.two;
    one[0] = v;
    this.up(one, 1, two);
    two[0] = fn(two[0], 0);
    two[1] = fn(two[1], 1);
    this.down(two, 1, one);
    return one[0];
  };

  // ---- tabled antiderivative -------------------------------------------------
  // The integral of a curve from `lo`, one cell at a time by Boole's rule, read
  // back with a cubic whose slope at the cell edges is the curve itself (so the
  // quotient of two readings stays smooth), minus its value at 0. Beyond the
  // table it continues as a straight line.
  function antiderivative(f, lo, hi, cells) {
    if (lo === undefined) lo = -64;
    if (hi === undefined) hi = 64;
    if (cells === undefined) cells = 16384;
    var h = (hi - lo) / cells;
    var S = new Float64Array(cells + 1), T = new Float64Array(cells + 1), i;
    for (i = 0; i <= cells; i++) S[i] = f(lo + i * h);
    T[0] = 0;
    for (i = 0; i < cells; i++) {
      var e = lo + i * h;
      T[i + 1] = T[i] + h / 90 * (7 * S[i] + 32 * f(e + h / 4) + 12 * f(e + h / 2) + 32 * f(e + 3 * h / 4) + 7 * S[i + 1]);
    }

    function raw(u) {
      if (u <= lo) return T[0] + S[0] * (u - lo);
      if (u >= hi) return T[cells] + S[cells] * (u - hi);
      var t = (u - lo) / h;
      var k = Math.trunc(t);
      if (k > cells - 1) k = cells - 1;
      t -= k;
      var t2 = t * t, t3 = t2 * t;
      return (2 * t3 - 3 * t2 + 1) * T[k] + (t3 - 2 * t2 + t) * h * S[k] +
        (-2 * t3 + 3 * t2) * T[k + 1] + (t3 - t2) * h * S[k + 1];
    }

    var zero = lo < 0 && 0 < hi ? raw(0) : 0;
    var F = function (u) { return raw(u) - zero; };
    F.lo = lo;
    F.hi = hi;
    F.h = h;
    F.cells = cells;
    F.zero = zero;
    F.S = S;
    F.T = T;
    return F;
  }

  // ---- the song lock of an LFO -------------------------------------------------
  // While the song plays with a position, the phase follows the song: the
  // error to where the song puts it is taken whole when the lock begins and
  // with a 15 ms time constant after that (a jump moves the short way round).
  // Otherwise the phase runs on at freeHz. The song position is read 41
  // samples back, as the engines hear the sound now reaching their filter.
  var LOOK_BACK = 41;
  var SONG_LOCK_S = 0.015;

  function fracPart(x) { return x - Math.floor(x); }
  // Nearest whole number with halves away from zero.
  function roundAway(x) { return x < 0 ? -Math.round(-x) : Math.round(x); }

  function SongPhase() {
    this.ph = 0;
    this.inc = 0;
    this.locked = false;
    this.q = 0; // the song position of the block in cycles, while locked
  }

  SongPhase.prototype.reset = function () {
    this.ph = 0;
    this.inc = 0;
    this.locked = false;
    this.q = 0;
  };

  // host: { bpm, playing, hasPosition, ppq } with the tempo in force.
  // Returns the block's start phase and leaves its end phase in ph.
  SongPhase.prototype.block = function (host, beatsPerCycle, freeHz, n, fs) {
    var bpm = host.bpm, beats = beatsPerCycle;
    var lock = !!host.playing && beats > 0 && !!host.hasPosition && bpm > 0;
    var was = this.locked;
    var q = 0;
    if (lock) {
      q = (host.ppq - LOOK_BACK / fs * bpm / 60) / beats;
      this.inc = bpm / 60 / beats / fs;
      var d = (q - Math.floor(q)) - this.ph;
      d -= roundAway(d);
      if (was && !(Math.abs(d) < 1e-7)) d *= 1 - Math.exp(-n / (SONG_LOCK_S * fs));
      this.ph += d;
    } else {
      this.inc = freeHz / fs;
    }
    this.locked = lock;
    this.q = q;

    var p0 = this.ph - Math.floor(this.ph);
    if (!(p0 >= 0 && p0 < 1)) p0 = 0;
    var end = fracPart(p0 + n * this.inc);
    this.ph = end >= 0 && end <= 1 ? end : 0;
    return p0;
  };

  // ---- the frame -------------------------------------------------------------
  var FRAME_SETTINGS = {
    mix: { min: 0, max: 100, def: 100 },
    out: { min: -48, max: 48, def: 0 },
    bypass: { bool: true, def: false }
  };

  // A processor supplies start(), reset(), latencyFor(p), run(L, R, n) and
  // report(), optionally changed(p) and message(d), and passes its settings
  // list to this constructor. It must not use the frame's own field names
  // (mix, gain, byp, gate, lat, wait, started, dry, dpos).
  class VelmoraProcessor extends AudioWorkletProcessor {
    constructor(options, own) {
      super(options);
      this.fs = sampleRate;
      var list = {}, name;
      for (name in FRAME_SETTINGS) list[name] = FRAME_SETTINGS[name];
      if (own && typeof own === 'object') for (name in own) list[name] = own[name];
      this.settings = list;
      this.p = {};
      for (name in list) this.p[name] = list[name].def;
      this.ready = false;
      this.faults = 0;
      this.n = 0;
      // Fields that will hold fractions are fractional from their first store
      // (NaN is one), so the object's layout is settled before the first
      // quantum: a layout change later would throw away the audio thread's
      // compiled code in the middle of the sound.
      this.mix = this.gain = this.byp = this.gate = this.busyMs = this.spanMs = this.load = NaN;
      this.mix = 1;
      this.gain = 1;
      this.byp = 0;
      this.gate = 1;
      this.lat = 0;
      this.wait = 0;
      this.started = false;
      this.dry = [new Float32Array(DLEN), new Float32Array(DLEN)];
      this.dpos = 0;
      this.peak = new Float64Array(2);  // input and output peak since the last meter message
      this.count = 0;
      this.busyMs = 0;
      this.spanMs = 0;
      this.load = 0;
      this.overruns = 0;
      this.host = { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 };
      this.L = this.R = this.dryL = this.dryR = this.sideL = this.sideR = null;
      this.hasSide = false;
      var self = this;
      this.port.onmessage = function (e) { self.receive(e.data); };
      this.start();
    }

    start() {}
    reset() {}
    latencyFor() { return 0; }
    run() {}
    report() { return null; }

    receive(d) {
      if (d === null || typeof d !== 'object') return;
      try {
        if (d.type === 'state') this.apply(d.state);
        else if (d.type === 'host') this.song(d);
        else if (typeof this.message === 'function') this.message(d);
      } catch (e) {
        this.fault(e);
      }
    }

    // Every setting of the list is checked: a switch is on only for true, a
    // choice takes only one of its options, a range takes a number (clamped).
    apply(s) {
      if (s === null || typeof s !== 'object') return;
      var list = this.settings, p = this.p;
      for (var name in list) {
        var d = list[name], v = s[name];
        if (d.bool) p[name] = v === true;
        else if (d.options) { if (d.options.indexOf(v) >= 0) p[name] = v; }
        else p[name] = num(v, d.min, d.max, p[name]);
      }
      if (!this.ready) {
        // The page's first settings are taken as they are, without a glide.
        this.mix = this.mixTarget();
        this.gain = this.gainTarget();
        this.byp = this.bypassTarget();
        this.ready = true;
      }
      if (typeof this.changed === 'function') this.changed(p);
    }

    song(d) {
      var h = this.host;
      if (typeof d.bpm === 'number' && d.bpm > 1 && d.bpm < 2000) {
        h.bpm = d.bpm;
        h.hasBpm = true;
      } else if (d.bpm === null) {
        h.hasBpm = false;
      }
      if (typeof d.playing === 'boolean') h.playing = d.playing;
      if (typeof d.ppq === 'number' && isFinite(d.ppq)) {
        h.ppq = d.ppq;
        h.hasPosition = true;
      } else if (d.ppq === null) {
        h.hasPosition = false;
      }
    }

    mixTarget() { return ('mix' in this.p ? this.p.mix : 100) / 100; }
    gainTarget() { return Math.pow(10, ('out' in this.p ? this.p.out : 0) / 20); }
    bypassTarget() { return this.p.bypass === true ? 1 : 0; }

    fault(err) {
      this.faults++;
      try { this.reset(); } catch (e) { /* the lines are cleared all the same */ }
      this.dry[0].fill(0);
      this.dry[1].fill(0);
      if (!isFinite(this.mix)) this.mix = 1;
      if (!isFinite(this.gain)) this.gain = 1;
      if (!isFinite(this.byp)) this.byp = 0;
      if (this.faults <= MAX_FAULT_MESSAGES) {
        try { this.port.postMessage({ type: 'fault', message: errorText(err) }); } catch (e) { /* page gone */ }
      }
    }

    process(inputs, outputs) {
      var out = outputs && outputs[0];
      if (!out || !out[0]) return true;
      var t0 = Date.now();
      var n = out[0].length;
      try {
        this.render(inputs, out, n);
      } catch (e) {
        this.passThrough(inputs, out);
        this.fault(e);
      }
      var ms = Date.now() - t0, span = n / this.fs * 1000;
      this.busyMs += ms;
      this.spanMs += span;
      if (ms >= Math.ceil(span) + 1) this.overruns++;
      if (this.spanMs >= 1000) {
        this.load = this.busyMs / this.spanMs;
        this.busyMs = 0;
        this.spanMs = 0;
      }
      return true;
    }

    // After a failure the page hears the input, cleaned, rather than silence.
    passThrough(inputs, out) {
      var inp = inputs && inputs[0];
      var il = inp && inp[0], ir = inp && (inp[1] || inp[0]);
      for (var c = 0; c < out.length; c++) {
        var src = c === 0 ? il : ir, dst = out[c];
        for (var i = 0; i < dst.length; i++) dst[i] = src && i < src.length ? clean(src[i]) : 0;
      }
    }

    render(inputs, out, n) {
      if (n !== this.n) {
        this.n = n;
        this.L = new Float32Array(n);
        this.R = new Float32Array(n);
        this.dryL = new Float32Array(n);
        this.dryR = new Float32Array(n);
        this.sideL = new Float32Array(n);
        this.sideR = new Float32Array(n);
      }
      var L = this.L, R = this.R, dryL = this.dryL, dryR = this.dryR;
      var sideL = this.sideL, sideR = this.sideR, i;

      // Side-chain: the second input, cleaned, not delayed.
      var side = inputs && inputs[1];
      var sl = side && side[0], sr = side && (side[1] || side[0]);
      if (sl && sr && sl.length === n && sr.length === n) {
        for (i = 0; i < n; i++) {
          sideL[i] = clean(sl[i]);
          sideR[i] = clean(sr[i]);
        }
        this.hasSide = true;
      } else {
        sideL.fill(0);
        sideR.fill(0);
        this.hasSide = false;
      }

      // Input, cleaned; a mono input feeds both sides.
      var inp = inputs && inputs[0];
      var il = inp && inp[0], ir = inp && (inp[1] || inp[0]);
      if (il && il.length === n) for (i = 0; i < n; i++) L[i] = clean(il[i]);
      else L.fill(0);
      if (ir && ir.length === n) for (i = 0; i < n; i++) R[i] = clean(ir[i]);
      else R.fill(0);
      var inPk = this.peak[0];
      for (i = 0; i < n; i++) {
        var a = Math.abs(L[i]), b = Math.abs(R[i]);
        if (a > inPk) inPk = a;
        if (b > inPk) inPk = b;
      }
      this.peak[0] = inPk;

      // A change of the engine's delay is made behind a fade: down, switch
      // (engine reset, lines cleared), silent until the lines have refilled,
      // up again. The very first quantum adopts the delay at full level.
      var want = this.latencyFor(this.p);
      want = typeof want === 'number' ? Math.round(want) : NaN;
      if (!(want === want)) want = 0;
      want = want < 0 ? 0 : want > MAX_DELAY ? MAX_DELAY : want;
      var gate0 = this.gate, step = n / (this.fs * FADE_S), gate1;
      if (this.wait > 0) this.wait -= n;
      if (want === this.lat) {
        gate1 = this.wait > 0 ? Math.max(0, gate0 - step) : Math.min(1, gate0 + step);
      } else if (this.started && gate0 !== 0) {
        gate1 = Math.max(0, gate0 - step);
      } else {
        this.lat = want;
        this.wait = this.started ? want : 0;
        this.reset();
        this.dry[0].fill(0);
        this.dry[1].fill(0);
        gate1 = this.started ? 0 : 1;
      }
      this.gate = gate1;
      this.started = true;

      // The dry signal, lined up with the engine's delay.
      var lineL = this.dry[0], lineR = this.dry[1], pos = this.dpos, lat = this.lat;
      for (i = 0; i < n; i++) {
        var wpos = (pos + i) & DMASK, rpos = (pos + i - lat) & DMASK;
        lineL[wpos] = L[i];
        lineR[wpos] = R[i];
        dryL[i] = lineL[rpos];
        dryR[i] = lineR[rpos];
      }
      this.dpos = (pos + n) & DMASK;

      this.run(L, R, n);

      var host = this.host;
      if (host.playing && host.hasPosition) host.ppq += n / this.fs * host.bpm / 60;

      // Mix, gain and bypass glide once per quantum and ramp across it.
      var k = 1 - Math.exp(-n / (this.fs * GLIDE_S));
      var m0 = this.mix, g0 = this.gain, b0 = this.byp;
      var m1 = glideTowards(m0, this.mixTarget(), k);
      var g1 = glideTowards(g0, this.gainTarget(), k);
      var b1 = glideTowards(b0, this.bypassTarget(), k);
      this.mix = m1;
      this.gain = g1;
      this.byp = b1;

      var oL = out[0], oR = out.length > 1 ? out[1] : null;
      var broken = false, outPk = this.peak[1];
      for (i = 0; i < n; i++) {
        var t = (i + 1) / n;
        var bp = b0 + (b1 - b0) * t;
        var wet = (m0 + (m1 - m0) * t) * (1 - bp);
        var gr = g0 + (g1 - g0) * t;
        var g = gr + bp * (1 - gr);
        var gl = gate0 + (gate1 - gate0) * t;
        var fade = gl * gl * (3 - 2 * gl);
        var l = (dryL[i] + wet * (L[i] - dryL[i])) * g * fade;
        var r = (dryR[i] + wet * (R[i] - dryR[i])) * g * fade;
        if (!(Math.abs(l) < BROKEN) || !(Math.abs(r) < BROKEN)) {
          l = 0;
          r = 0;
          broken = true;
        }
        oL[i] = l;
        if (oR) oR[i] = r;
        var al = Math.abs(l), ar = Math.abs(r);
        if (al > outPk) outPk = al;
        if (ar > outPk) outPk = ar;
      }
      this.peak[1] = outPk;
      if (broken) this.fault(new Error('output was not a number'));

      // Meters, about every 512 samples once the page has sent its settings.
      this.count += n;
      if (this.count >= METER_EVERY) {
        var m = {
          type: 'meter',
          inPk: this.peak[0],
          outPk: this.peak[1],
          latency: this.lat,
          load: this.load,
          overruns: this.overruns,
          span: this.count
        };
        var x = this.report();
        if (x && typeof x === 'object') for (var key in x) m[key] = x[key];
        if (this.ready) this.port.postMessage(m);
        this.peak[0] = 0;
        this.peak[1] = 0;
        this.count = 0;
      }
    }
  }

  return {
    VelmoraProcessor: VelmoraProcessor,
    tiny: tiny,
    clean: clean,
    num: num,
    DLEN: DLEN,
    Oversampler: Oversampler,
    OS_LATENCY: OS_LATENCY,
    OversamplerMore: OversamplerMore,
    OS_MORE_LATENCY: OS_MORE_LATENCY,
    antiderivative: antiderivative,
    SongPhase: SongPhase
  };
}
