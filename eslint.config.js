'use strict';
// The JavaScript checks of `make test` (mk/lint.mk): ESLint's recommended
// rules, names that hide an outer one, and no name used that nothing declares,
// in the page's scripts, the scripts the web view's helper injects, the
// browser tests and the benchmarks. The page's scripts share their globals
// through window: each script names the globals it reads from the others in a
// `/* global ... */` comment at its top, so the order they load in is written
// down where it matters.

const js = require('@eslint/js');
const globals = require('globals');

const rules = {
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  'no-shadow': 'error',
  'no-undef': 'error'
};

module.exports = [
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser } },
    rules
  },
  {
    // Node's, and the browser's for the functions these hand to the page.
    files: ['tests/web/**/*.js', 'bench/**/*.js', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: { ...globals.node, ...globals.browser } },
    rules
  }
];
