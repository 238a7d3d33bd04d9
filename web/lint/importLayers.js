// An ESLint rule that keeps the page's imports looking down. Each file belongs to a layer named by
// its folder under src/ (a feature folder is a layer of its own, "features/<name>"); the rule's
// options list, per layer, the layers it may import. Imports inside a file's own layer are free,
// package imports are not checked, and web/test/ holds test support that only tests may import.
import path from 'node:path';

/**
 * The layer of a path under `srcDir` (a file, or an import target without its extension):
 * "features/<name>", else the first folder, else the file's name without its extension.
 */
export function layerOf(file, srcDir) {
  const relative = path.relative(srcDir, file);
  if (relative === '' || relative.startsWith('..') || path.isAbsolute(relative)) return null;
  const parts = relative.split(path.sep);
  if (parts[0] === 'features' && parts.length >= 2) return `features/${parts[1]}`;
  return parts.length === 1 ? parts[0].replace(/\.[^.]*$/, '') : parts[0];
}

/** Whether `to` is one of the layers in `allowed`, where "features/*" stands for every feature. */
function allows(allowed, to) {
  return allowed.some((entry) => entry === to || (entry === 'features/*' && to.startsWith('features/')));
}

export const importLayers = {
  meta: {
    type: 'problem',
    docs: { description: 'Imports only reach the layers a folder may use.' },
    schema: [
      {
        type: 'object',
        properties: {
          srcDir: { type: 'string' },
          testDir: { type: 'string' },
          layers: { type: 'object', additionalProperties: { type: 'array', items: { type: 'string' } } },
        },
        required: ['srcDir', 'layers'],
        additionalProperties: false,
      },
    ],
    messages: {
      upward: '{{from}} may not import {{to}} (it may import: {{allowed}}).',
      unknown: '{{from}} is in no layer of the import table.',
      testSupport: 'Only tests import the test support in {{to}}.',
    },
  },
  create(context) {
    const { srcDir, testDir, layers } = context.options[0];
    const file = context.filename;
    const from = layerOf(file, srcDir);
    if (from === null) return {};
    const isTest = /\.test\.tsx?$/.test(file);

    function check(node, source) {
      if (typeof source !== 'string' || !source.startsWith('.')) return;
      const target = path.resolve(path.dirname(file), source);
      if (testDir && !path.relative(testDir, target).startsWith('..')) {
        if (!isTest) context.report({ node, messageId: 'testSupport', data: { to: path.relative(path.dirname(srcDir), testDir) } });
        return;
      }
      const to = layerOf(target, srcDir);
      if (to === null || to === from) return;
      const key = from.startsWith('features/') && !Object.hasOwn(layers, from) ? 'features/*' : from;
      if (!Object.hasOwn(layers, key)) {
        context.report({ node, messageId: 'unknown', data: { from } });
        return;
      }
      const allowed = layers[key];
      if (!allows(allowed, to)) {
        context.report({ node, messageId: 'upward', data: { from, to, allowed: allowed.join(', ') || 'nothing' } });
      }
    }

    return {
      ImportDeclaration: (node) => check(node.source, node.source.value),
      ExportNamedDeclaration: (node) => node.source && check(node.source, node.source.value),
      ExportAllDeclaration: (node) => check(node.source, node.source.value),
      ImportExpression: (node) => node.source.type === 'Literal' && check(node.source, node.source.value),
    };
  },
};
