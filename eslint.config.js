'use strict';
// The JavaScript checks of `make test` (mk/lint.mk): names declared twice,
// names never used and names that hide an outer one, in the page's scripts,
// the scripts the web view's helper injects, the browser tests and the
// benchmarks.

const rules = {
  'no-redeclare': 'error',
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  'no-shadow': 'error'
};

module.exports = [
  {
    files: ['web/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script' },
    rules
  },
  {
    files: ['tests/web/**/*.js', 'bench/**/*.js', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs' },
    rules
  }
];
