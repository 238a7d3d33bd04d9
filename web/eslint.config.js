// The page's lint: TypeScript's recommended rules, the React hooks rules, and imports that only look
// down. `npm run lint` runs it; CTest runs it as page_lint.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { globals, js, pagePlugin, reactHooks, tseslint } from './lint/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));

// Who may import whom, by folder under src/. A feature may use its own folder and the layers below
// it, never another feature or the page shell; ui/ and bridge/ know no feature.
const layers = {
  main: ['app', 'ui', 'i18n'],
  app: ['features/*', 'shared', 'ui', 'bridge', 'i18n'],
  'features/*': ['shared', 'ui', 'bridge', 'i18n'],
  shared: ['ui', 'bridge', 'i18n'],
  ui: ['bridge', 'i18n'],
  bridge: ['native'],
  i18n: [],
  native: [],
};

export default tseslint.config(
  { ignores: ['dist/', 'lint/node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  { files: ['public/**/*.js'], languageOptions: { globals: globals.browser } },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks, page: pagePlugin },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'page/import-layers': ['error', { srcDir: path.join(here, 'src'), testDir: path.join(here, 'test'), layers }],
    },
  },
);
