/* Partial repaints of a canvas scene, planned as the web view repaints.
 *
 * A scene that changes in a few places redraws only those places: each is
 * cleared back to a static picture and the scene drawn again inside it,
 * clipped to it. This file turns the changed parts a scene reports into the
 * rectangles worth redrawing, knowing how the web view (WebKitGTK without a
 * GPU) turns what a frame drew into the parts of the window it repaints.
 * It knows nothing of any product's scene.
 */
window.BmDamage = (function () {
  'use strict';

  // The web view keeps a frame's damage as rectangles cut into horizontal
  // bands, and repaints the one rectangle around all of it when that makes
  // more than ten pieces. A scene's moving things may lie all over it, so the
  // nearest rectangles are merged until few enough pieces are left.
  var PIECES = 10;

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
  // makes at most PIECES band pieces.
  function fewPieces(rects) {
    while (rects.length > 1 && bandPieces(rects) > PIECES) {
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

  function inside(q, r) {
    return q[0] >= r[0] && q[1] >= r[1] && q[0] + q[2] <= r[0] + r[2] && q[1] + q[3] <= r[1] + r[3];
  }

  // Drops each rectangle that lies inside another (of two equal ones, the later).
  function outermost(rects) {
    return rects.filter(function (q, i) {
      return !rects.some(function (r, j) { return j !== i && inside(q, r) && (j < i || !inside(r, q)); });
    });
  }

  // From the changed parts [x, y, w, h, name] (CSS pixels) of a canvas drawn
  // at `res` device pixels per CSS pixel and `cw` x `ch` device pixels: the
  // rectangles to redraw, in whole device pixels inside the canvas. Each is
  // drawn on its own (a clip of several rectangles at once would smooth some
  // edges differently). null parts, or parts covering most of the canvas,
  // give the whole canvas; no parts give none.
  function plan(parts, res, cw, ch) {
    var rects = [], area = 0, at = {};
    if (parts) {
      // One rectangle around each name's parts; one lying inside another is
      // redrawn with it.
      for (var i = 0; i < parts.length; i++) {
        var p = parts[i];
        var x0 = Math.max(0, Math.floor(p[0] * res)), y0 = Math.max(0, Math.floor(p[1] * res));
        var x1 = Math.min(cw, Math.ceil((p[0] + p[2]) * res)), y1 = Math.min(ch, Math.ceil((p[1] + p[3]) * res));
        if (x1 <= x0 || y1 <= y0) continue;
        var q = [x0, y0, x1 - x0, y1 - y0];
        if (at[p[4]] === undefined) { at[p[4]] = rects.length; rects.push(q); }
        else rects[at[p[4]]] = around(rects[at[p[4]]], q);
      }
      rects = outermost(rects);
      rects.forEach(function (kept) { area += rectArea(kept); });
      if (area > 0.6 * cw * ch) parts = null;
    }
    if (!parts) return [[0, 0, cw, ch]];
    if (!rects.length) return rects;
    // The web view paints its pieces apart only while they fill less than a
    // quarter of the rectangle around them; otherwise it repaints all of that
    // from the canvas, and the fewest pixels drawn here are the parts as they are.
    var few = fewPieces(rects.slice());
    var drawn = few.reduce(function (sum, piece) { return sum + rectArea(piece); }, 0);
    return drawn < 0.25 * rectArea(few.reduce(around)) ? few : rects;
  }

  return { PIECES: PIECES, around: around, bandPieces: bandPieces, fewPieces: fewPieces, plan: plan };
})();
