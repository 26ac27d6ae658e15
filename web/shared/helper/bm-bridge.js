// Injected by the web view's helper at document start, in pages of our own
// scheme only. It gives the page the bridge object it expects:
// backend.emitEvent(id, object), backend.addEventListener(id, fn) -> token,
// backend.removeEventListener(token). Events from the editor arrive through a
// dispatcher that the page cannot replace (a non-writable, non-configurable
// property).
(function () {
  'use strict';
  if (window.__JUCE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.bmBridge;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var listeners = new Map();
  var nextToken = 1;
  var MAX = 4 * 1024 * 1024;

  function emitEvent(id, payload) {
    var text;
    try {
      text = stringify({ id: String(id), v: payload === undefined ? null : payload });
    } catch (e) {
      return; // cycles, BigInt: nothing a JSON event can carry
    }
    if (typeof text === 'string' && text.length <= MAX) post(text);
  }

  function addEventListener(id, fn) {
    var key = String(id);
    var token = [key, nextToken++];
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(token[1], fn);
    return token;
  }

  function removeEventListener(token) {
    if (!Array.isArray(token)) return;
    var set = listeners.get(String(token[0]));
    if (set) set.delete(token[1]);
  }

  function dispatch(id, payload) {
    var set = listeners.get(String(id));
    if (!set) return;
    Array.from(set.values()).forEach(function (fn) {
      try { fn(payload); } catch (e) { /* one listener must not stop the others */ }
    });
  }

  var backend = Object.freeze({
    emitEvent: emitEvent,
    addEventListener: addEventListener,
    removeEventListener: removeEventListener
  });
  Object.defineProperty(window, '__JUCE__', {
    value: Object.freeze({ backend: backend, initialisationData: Object.freeze({}) })
  });
  Object.defineProperty(window, '__bmDispatch', { value: dispatch });
})();
