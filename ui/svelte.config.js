import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: '../build', assets: '../build', fallback: 'index.html', strict: false }),
    outDir: '.svelte-kit',
    files: {
      routes: 'routes',
      lib: '.',
      appTemplate: 'app.html',
      hooks: { client: 'hooks.client', server: 'hooks.server', universal: 'hooks' },
      assets: 'static',
      params: 'params',
      serviceWorker: 'service-worker'
    },
    paths: { relative: false },
    router: { type: 'pathname' }
  }
};

export default config;
