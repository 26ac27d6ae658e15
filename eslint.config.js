'use strict';
// The JavaScript checks of `make test` (mk/lint.mk): ESLint's recommended
// rules, names that hide an outer one, and no name used that nothing declares,
// in the page's scripts, the scripts the web view's helper injects, the
// browser tests and the benchmarks. The page's scripts share their globals
// through window (`window.BmPace`, never a bare name, so no-undef sees every
// other name); each script says in its "Reads:" line which of those it takes
// from the others, and tests/web/script-graph.test.js holds that to the order
// index.html loads them in.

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
