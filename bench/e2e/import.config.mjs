// Runs the page-side import measurement with the end-to-end rig's packages (see bench/import.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['import_library.ts'],
    globals: true,
    testTimeout: 7200000,
    hookTimeout: 1800000,
    pool: 'forks'
  }
};
