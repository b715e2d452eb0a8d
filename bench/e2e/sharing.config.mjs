// Runs the library hand-over measurement with the end-to-end rig's packages (see bench/sharing.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['sharing_handover.ts'],
    globals: true,
    testTimeout: 3600000,
    hookTimeout: 120000,
    pool: 'forks'
  }
};
