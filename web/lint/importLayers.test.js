// The import-layer rule on a small table: one layer table, the imports that it lets through and the
// ones it reports, in every form an import takes.
import { RuleTester } from 'eslint';
import tseslint from 'typescript-eslint';
import { importLayers } from './importLayers.js';

const srcDir = '/page/src';
const options = [
  {
    srcDir,
    testDir: '/page/test',
    layers: { app: ['features/*', 'ui'], 'features/*': ['shared', 'ui'], shared: ['ui'], ui: [], main: ['app', 'index'] },
  },
];
const at = (file, code) => ({ filename: `${srcDir}/${file}`, code, options });
const reported = (file, code, messageId) => ({ ...at(file, code), errors: [{ messageId }] });

new RuleTester({ languageOptions: { parser: tseslint.parser } }).run('import-layers', importLayers, {
  valid: [
    at('features/charts/trend/option.ts', "import { x } from '../chartShared';"),
    at('features/charts/trend/option.ts', "import { x } from '../../../shared/filters';"),
    at('features/export/ExportTab.tsx', "import { x } from '../../ui';"),
    at('features/export/ExportTab.tsx', "import { useState } from 'react';"),
    at('features/export/ExportTab.tsx', "import './export.css';"),
    at('main.tsx', "import './index.css';"),
    at('app/App.tsx', "const Chart = import('../features/charts/MotionChart');"),
    at('app/App.tsx', "import { BuyPanel } from '../features/buy';"),
    at('main.tsx', "import { App } from './app/App';"),
    at('features/update/hooks.test.tsx', "import { installTestShell } from '../../../test/collectorTestShell';"),
  ],
  invalid: [
    reported('features/charts/MotionChart.tsx', "import { x } from '../export/lapFilter';", 'upward'),
    reported('features/charts/trend/load.ts', "export { x } from '../../export';", 'upward'),
    reported('features/devices/DeviceTable.tsx', "const Log = import('../debug/BleScanLogModal');", 'upward'),
    reported('features/export/exportModel.ts', "import type { Row } from '../../app/pageRows';", 'upward'),
    reported('ui/Provider.tsx', "export * from '../features/update';", 'upward'),
    reported('ui/Overlay.tsx', "import '../features/update/update.css';", 'upward'),
    reported('shared/rows.ts', "import { x } from '../app/App';", 'upward'),
    reported('features/update/testing.ts', "import { installTestShell } from '../../../test/collectorTestShell';", 'testSupport'),
    reported('bridge/invoke.ts', "import { x } from '../native';", 'unknown'),
  ],
});
