import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { viteSingleFile } from 'vite-plugin-singlefile';

// The desktop shell embeds dist/ into the executable and serves it from app://localhost/, so the
// page is one self-contained index.html (script and styles inlined); public/ is copied beside it.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss(), viteSingleFile()],
  build: {
    target: 'safari16',
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    // Rendering in jsdom is slow while other builds load the machine; five seconds proved too tight.
    testTimeout: 30_000,
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
