// Injected by the web view's helper at document start, in pages of our own
// scheme only: tells the helper, each time the focus moves, which keys the
// focused element uses itself. "all" for elements that take typing or open on
// a key (text fields, menus), "arrows" for value controls that step with the
// arrow keys (sliders, spin buttons; the kit's knobs are sliders), "" for
// everything else (buttons, the page itself), whose keys belong to the host.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.bmKeys;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var sent = null;

  function focused() {
    var el = document.activeElement;
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
    return el;
  }

  function uses(el) {
    if (!el || el === document.body || el === document.documentElement) return '';
    if (el.isContentEditable) return 'all';
    var tag = el.tagName;
    if (tag === 'TEXTAREA' || tag === 'SELECT') return 'all';
    if (tag === 'INPUT') {
      var type = String(el.type || 'text').toLowerCase();
      if (type === 'range') return 'arrows';
      if (/^(button|submit|reset|checkbox|radio|color|file|image|hidden)$/.test(type)) return '';
      return 'all';
    }
    var role = String(el.getAttribute('role') || '').toLowerCase();
    if (role === 'textbox' || role === 'searchbox' || role === 'combobox' || role === 'listbox') return 'all';
    if (role === 'slider' || role === 'spinbutton') return 'arrows';
    return '';
  }

  function update() {
    var now = uses(focused());
    if (now === sent) return;
    sent = now;
    post(now);
  }

  window.addEventListener('focusin', update, true);
  // While focus moves, the element losing it is still the active one.
  window.addEventListener('focusout', function () { setTimeout(update, 0); }, true);
  document.addEventListener('DOMContentLoaded', update);
  // A focused element that is removed, disabled or changes its kind loses or
  // changes its keys without a focus event.
  new MutationObserver(update).observe(document, {
    childList: true, subtree: true, attributes: true,
    attributeFilter: ['role', 'type', 'contenteditable', 'disabled', 'hidden']
  });
})();
