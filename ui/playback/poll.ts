// Stand-in until the playback area lands: one player poll.
export async function pollPlayer(): Promise<void> {}
