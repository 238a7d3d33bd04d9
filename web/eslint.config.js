// The page's lint: TypeScript's recommended rules, the React hooks rules, and imports that only look
// down. `npm run lint` runs it; CTest runs it as page_lint.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { globals, js, pagePlugin, reactHooks, tseslint } from './lint/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));

// Who may import whom, by folder under src/. A feature may use its own folder and the layers below
// it, never another feature or the page shell; ui/ and bridge/ know no feature.
const layers = {
  main: ['app', 'ui', 'i18n', 'index'],
  app: ['features/*', 'shared', 'ui', 'bridge', 'i18n'],
  'features/*': ['shared', 'ui', 'bridge', 'i18n'],
  shared: ['ui', 'bridge', 'i18n'],
  ui: ['bridge', 'i18n'],
  bridge: ['native'],
  i18n: [],
  native: [],
};

// A test may put features together the way the page shell does (the settings with the update check).
const testLayers = { ...layers, 'features/*': [...layers['features/*'], 'features/*'] };
const layerOptions = (table) => ({ srcDir: path.join(here, 'src'), testDir: path.join(here, 'test'), layers: table });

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
      'page/import-layers': ['error', layerOptions(layers)],
    },
  },
  { files: ['src/**/*.test.{ts,tsx}'], rules: { 'page/import-layers': ['error', layerOptions(testLayers)] } },
);
