import { defineConfig } from 'vitest/config';

// Page-only browser runs: the built dist/index.html in Debian's chromium through playwright-core.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.page.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // CTest runs these beside the sanitizer soak and the real-window cases: on a loaded machine a
    // panel can take seconds to mount, and the one-second default made waits fail that were only slow.
    expect: { poll: { timeout: 15_000 } },
  },
});
