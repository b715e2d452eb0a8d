// Runs the page-side database measurement with the end-to-end rig's packages (see bench/database.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['database_library.ts'],
    globals: true,
    testTimeout: 3600000,
    hookTimeout: 120000,
    pool: 'forks'
  }
};
