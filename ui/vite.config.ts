import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';
import { sharedTagMappers } from './sources/sharedTagMappers';

const unitExclude = ['node_modules/**', '.svelte-kit/**', 'e2e/**'];

export default defineConfig({
  plugins: [tailwindcss(), sveltekit(), sharedTagMappers()],
  build: { target: 'es2022', chunkSizeWarningLimit: 2000 },
  // The tag reader worker parses with music-metadata.
  worker: { format: 'es', plugins: () => [sharedTagMappers()] },
  test: {
    // Limits that catch a hang, not a slow machine: a busy CI host transforms and imports
    // modules many times slower than a quiet one.
    testTimeout: 30000,
    hookTimeout: 30000,
    projects: [
      {
        extends: true,
        test: { name: 'unit', include: ['**/*.test.ts'], exclude: [...unitExclude, '**/*.dom.test.ts'], environment: 'node' }
      },
      {
        // Components mount with Svelte's browser build on happy-dom.
        extends: true,
        resolve: { conditions: ['browser'] },
        test: { name: 'dom', include: ['**/*.dom.test.ts'], exclude: unitExclude, environment: 'happy-dom' }
      }
    ]
  }
});
