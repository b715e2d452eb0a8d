// Runs the page-side playback measurement with the end-to-end rig's packages (see bench/playback.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['playback_page.ts'],
    globals: true,
    testTimeout: 900000,
    hookTimeout: 120000,
    pool: 'forks'
  }
};
