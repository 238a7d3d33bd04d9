import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The desktop shell embeds dist/ into the executable and serves it from app://localhost/: index.html
// with its script and style sheet beside it under assets/ (names without a content hash, so that
// the build knows them), and the files of public/.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss()],
  build: {
    target: 'safari16',
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    // Rendering in jsdom is slow while other builds load the machine; five seconds proved too tight.
    testTimeout: 30_000,
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
