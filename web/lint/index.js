// The lint toolchain, handed to web/eslint.config.js from this package so that typescript-eslint
// resolves the TypeScript it supports (see package.json).
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import { importLayers } from './importLayers.js';

export { globals, js, reactHooks, tseslint };

/** The page's own rules. */
export const pagePlugin = { rules: { 'import-layers': importLayers } };
