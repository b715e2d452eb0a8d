// Runs the page-side scan measurement with the end-to-end rig's packages (see bench/scan.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['scan_first_folder.ts'],
    globals: true,
    testTimeout: 600000,
    hookTimeout: 120000,
    pool: 'forks'
  }
};
