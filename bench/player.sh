#!/usr/bin/env bash
# Native player figures (medians of RUNS): set_playlist to the first sample written to the
# device for a local FLAC, and for an HTTP FLAC served on loopback at 2 MB/s (a media server on
# a slow link); decoding CPU per second of audio for FLAC and MP3 beside
# `ffmpeg -i FILE -f f32le -`; frames of gap at a junction of two tracks (must be 0).
# The device is ALSA's file plugin over the null device, set up by the benchmark itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
probe=${PLAYER_BENCH:-$root/out/bench/bench/zelvic_bench_player}
if [ ! -x "$probe" ]; then
  echo "missing $probe (make bench builds it)" >&2
  exit 1
fi
RUNS=${RUNS:-15} "$probe"
