/* Velmora: the series' page global.
 *
 * Small helpers shared by the Velmora faces. The browser preview script
 * extends this object with Velmora.preview and Velmora.sounds when it is
 * loaded; a face asks hasPreview() before offering sound in a browser.
 *
 * Reads: window.BMHost (loaded before it).
 */
window.Velmora = (function () {
  'use strict';

  var V = window.Velmora && typeof window.Velmora === 'object' ? window.Velmora : {};

  V.series = 'Velmora';
  V.maker = 'Brenmoor';

  V.clamp = function (x, lo, hi) {
    return x < lo ? lo : x > hi ? hi : x;
  };

  // Decibels to a linear gain and back; silence reads as -Infinity dB.
  V.gain = function (db) {
    return Math.pow(10, db / 20);
  };
  V.db = function (gain) {
    return gain > 0 ? 20 * Math.log10(gain) : -Infinity;
  };

  // The preview exists only where its script was loaded and the page runs in
  // an ordinary browser (inside the plugin the host makes the sound).
  V.hasPreview = function () {
    return typeof V.preview === 'function' && !(window.BMHost && window.BMHost.active);
  };

  return V;
})();
