export default { test: { root: import.meta.dirname, include: ['zz_explore.ts'], globals: true, testTimeout: 3600000, hookTimeout: 120000, pool: 'forks' } };
