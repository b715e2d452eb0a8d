// Runs the page-side discovery measurement with the end-to-end rig's packages (see bench/discovery.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['discovery_scan.ts'],
    globals: true,
    testTimeout: 3600000,
    hookTimeout: 120000,
    pool: 'forks'
  }
};
