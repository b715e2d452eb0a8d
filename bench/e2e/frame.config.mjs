// Runs the frame's start-up measurement with the end-to-end rig's packages (see bench/frame.sh).
export default {
  test: {
    root: import.meta.dirname,
    include: ['frame_start.ts'],
    globals: true,
    testTimeout: 3600000,
    hookTimeout: 120000,
    pool: 'forks'
  }
};
