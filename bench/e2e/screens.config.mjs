// Runs the library screens' measurement with the end-to-end rig's packages (see bench/screens.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['screens_library.ts'],
    globals: true,
    testTimeout: 3600000,
    hookTimeout: 120000,
    pool: 'forks'
  }
};
