// Stand-in until the reachability check lands.
export async function checkAllLibraries(): Promise<void> {}
