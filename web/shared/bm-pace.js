/* The pace of an animated face: how often it draws, and when it sleeps.
 *
 * A face without a GPU pays for every frame it draws, so it draws only as
 * often as what it shows needs:
 * - while something real moves (a value, a meter, a glide), at most
 *   `frameMs` apart whatever the display's rate, and it is told of the
 *   display frames between its own (`between`), where small things can move
 *   on their own;
 * - when only its ambient motion would change (`frame` answers false), at
 *   most every `restMs`;
 * - when the desktop asks for reduced motion, the ambient clock stands and a
 *   face with nothing to change draws nothing: it sleeps until it is woken
 *   (`wake`: a new value, a resize), looking again every `idleMs` for what
 *   comes without an event.
 * `frame(now, ambient)` draws one frame: `ambient` says whether the ambient
 * clock may move in it; it answers whether anything but that clock changed.
 * `due()` (optional) answers whether a face at rest has something to draw
 * that came without an event.
 * It knows nothing of any product's scene.
 */
window.BmPace = (function () {
  'use strict';

  var REDUCED = '(prefers-reduced-motion: reduce)';

  function create(o) {
    var frameMs = o.frameMs, restMs = o.restMs, idleMs = o.idleMs, slackMs = o.slackMs || 0;
    var query = window.matchMedia ? window.matchMedia(REDUCED) : null;
    var asked = false;   // a display frame is requested
    var timer = 0;       // a sleep is under way
    var moving = true;   // the last frame changed more than the ambient clock
    var due = -1;        // when the next frame is due while moving (display frame time, ms)
    var ambientDue = -1;  // when the ambient clock moves next at rest (display frame time, ms)
    var woken = false;   // something new arrived since the last frame

    function reduced() { return !!(query && query.matches); }

    function ask() {
      if (!asked) {
        asked = true;
        window.requestAnimationFrame(onDisplayFrame);
      }
    }

    // Something new to show: look at the next display frame.
    function wake() {
      if (timer) {
        clearTimeout(timer);
        timer = 0;
      }
      woken = true;
      ask();
    }

    // Sleeps until the next rest frame is due, or (with reduced motion) until
    // it is time to look again. A rest frame then asks for one display frame,
    // the first at or after its time, which draws it: each display frame
    // asked for costs the web view a round of messages with its display
    // clock, so none is asked for only to wait in. A look asks the face first
    // (`due`) and asks for a display frame only when the face has something
    // to draw.
    function sleep() {
      var look = reduced();
      var ms = look ? idleMs : ambientDue - performance.now();
      timer = setTimeout(function () {
        timer = 0;
        if (!look) ask();
        else if (!o.due || o.due()) wake();
        else sleep();
      }, Math.max(0, ms));
    }

    // The next frame's time, one period after the last was due, so that a
    // 60 Hz display draws every second frame and a 75 Hz display still
    // averages the rate; after a pause the count starts afresh.
    function next(dueAt, now, period) { return dueAt >= 0 && now - dueAt < period ? dueAt + period : now + period; }

    function onDisplayFrame(now) {
      asked = false;
      if (moving && due >= 0 && now < due - slackMs) {
        if (o.between) o.between(now);
        ask();
        return;
      }
      // At rest the ambient clock moves at the rest rate only, however often
      // the face is woken to look at something new.
      var ambientNow = !reduced() && (moving || ambientDue < 0 || now >= ambientDue - slackMs);
      if (!moving && !woken && !ambientNow) {
        ask();  // a sleep that ended early waits for the frame that is due
        return;
      }
      woken = false;
      due = next(due, now, frameMs);
      if (ambientNow) ambientDue = moving ? now + restMs : next(ambientDue, now, restMs);
      moving = o.frame(now, ambientNow) !== false;
      if (moving) ask();
      else sleep();
    }

    if (query) {
      if (query.addEventListener) query.addEventListener('change', wake);
      else if (query.addListener) query.addListener(wake);
    }
    document.addEventListener('visibilitychange', wake);

    return { wake: wake, start: ask, reduced: reduced, get moving() { return moving; } };
  }

  return { create: create };
})();
