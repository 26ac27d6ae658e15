'use strict';
// The page's scripts share their globals through window, loaded one after
// another by index.html. Each says in its opening lines which globals it
// reads ("Reads: window.BMHost, ..."); this checks that the line is true
// (every window global the script uses is named there, and every name there
// is used) and that each such global is defined by a script index.html loads
// before it, or comes from the web view's bridge.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const SOURCES = [path.join(ROOT, 'web', 'shared'), path.join(ROOT, 'web', 'zarnet')];
// What the web view's bridge and the browser give the page before any script.
const FROM_THE_BRIDGE = new Set(['__JUCE__']);
const BROWSER = new Set(Object.keys(require('globals').browser));

// The scripts the build writes from the C++ tables, found in the gathered page.
const WRITTEN = new Set(['zarnet-params.js']);
const WEB_DIR = path.resolve(process.env.WEB_DIR || path.join(ROOT, 'build', 'web'));

function sourceOf(name) {
  const dirs = WRITTEN.has(name) ? [WEB_DIR] : SOURCES;
  for (const dir of dirs) {
    const file = path.join(dir, name);
    if (fs.existsSync(file)) return fs.readFileSync(file, 'utf8');
  }
  throw new Error('index.html loads ' + name + ', which is ' +
    (WRITTEN.has(name) ? 'not in ' + WEB_DIR + ' (run "make web")' : 'in neither web folder'));
}

// A global a script defines: assigned on window, or a function declared at its top level.
function defines(text) {
  const names = new Set();
  for (const m of text.matchAll(/^window\.([A-Za-z_$][\w$]*)\s*=/gm)) names.add(m[1]);
  for (const m of text.matchAll(/^function\s+([A-Za-z_$][\w$]*)\s*\(/gm)) names.add(m[1]);
  return names;
}

function uses(text, own) {
  const names = new Set();
  for (const m of text.matchAll(/window\.([A-Z_$][\w$]*|velmora[\w$]*)/g))
    if (!own.has(m[1]) && !BROWSER.has(m[1])) names.add(m[1]);
  return names;
}

function declared(text) {
  const m = text.match(/Reads:\s*([^\n]*(?:\n\s*\*?\s*window\.[^\n]*)*)/);
  if (!m) return null;
  return new Set([...m[1].matchAll(/window\.([\w$]+)/g)].map((x) => x[1]));
}

test('each page script reads only globals defined before it, and says which', () => {
  const html = fs.readFileSync(path.join(ROOT, 'web', 'zarnet', 'index.html'), 'utf8');
  const order = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.ok(order.length >= 5, 'index.html loads ' + order.length + ' scripts');
  const known = new Set(FROM_THE_BRIDGE);
  for (const name of order) {
    const text = sourceOf(name);
    const own = defines(text);
    const used = uses(text, own);
    const said = declared(text) || new Set();
    for (const g of used) {
      assert.ok(said.has(g), name + ' uses window.' + g + ' without naming it in its "Reads:" line');
      assert.ok(known.has(g), name + ' reads window.' + g + ', which no script before it defines');
    }
    for (const g of said) assert.ok(used.has(g), name + ' names window.' + g + ' in "Reads:" but never uses it');
    for (const g of own) known.add(g);
  }
});
