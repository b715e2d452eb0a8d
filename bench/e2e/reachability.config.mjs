// Runs the page-side reachability measurement with the end-to-end rig's packages (see bench/reachability.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['reachability_cycle.ts'],
    globals: true,
    testTimeout: 1800000,
    hookTimeout: 120000,
    pool: 'forks'
  }
};
