// Helpers of the benchmarks' reports; each report's script is run after these.
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => { xs = sorted(xs); const m = xs.length >> 1; return xs.length % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2; };
const pct = (xs, p) => { xs = sorted(xs); return xs[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)]; };
