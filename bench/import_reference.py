"""The reference tag reader on the import benchmark's files: python3-mutagen reading every file's
tags and stream facts (duration, bit rate), as the import's deep pass reads them. Prints the
seconds of each run as a JSON list."""
import json
import os
import sys
import time

import mutagen


def files(root):
    found = []
    for folder, _, names in os.walk(root):
        found.extend(os.path.join(folder, n) for n in names if n.endswith((".flac", ".mp3")))
    return sorted(found)


def read_all(paths):
    tags = 0
    for path in paths:
        audio = mutagen.File(path)
        tags += len(audio.tags or {})
        _ = (audio.info.length, getattr(audio.info, "bitrate", 0))
    return tags


def main():
    root, runs = sys.argv[1], int(sys.argv[2])
    paths = files(root)
    read_all(paths)  # warm up
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        read_all(paths)
        times.append(time.perf_counter() - start)
    print(json.dumps({"files": len(paths), "seconds": times}))


main()
