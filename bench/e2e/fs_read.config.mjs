// Runs the page-side file and HTTP transfer measurement with the end-to-end rig's packages (see bench/fs_read.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['fs_read.ts'],
    globals: true,
    testTimeout: 600000,
    hookTimeout: 120000,
    pool: 'forks'
  }
};
