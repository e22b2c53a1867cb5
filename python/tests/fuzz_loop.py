"""A time-bounded fuzz loop over the module: random mutations of the seed
files, each driven through every call (drive.py). Run as a program, so that
a crash ends this process and not the test suite:
    python3 fuzz_loop.py SECONDS CURRENT_FILE SEED...
The input being driven is written to CURRENT_FILE first, so that whatever
crashed is kept there. Prints how many inputs it drove."""

import os
import random
import sys
import tempfile
import time

from drive import drive


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        kind = rng.randrange(6)
        at = rng.randrange(len(data) + 1)
        if kind == 0 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif kind == 1:
            del data[at:at + rng.randint(1, 64)]
        elif kind == 2:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
        elif kind == 3 and data:
            start = rng.randrange(len(data))
            data[at:at] = data[start:start + rng.randint(1, 512)]
        elif kind == 4:
            # A field of a header: a size or a method made extreme.
            data[at:at + 4] = rng.choice([b"\xff\xff\xff\xff", b"\x00\x00\x00\x00", b"\x1a\x09", b"\x1a\x08\x0b"])
        else:
            del data[at:]
    return bytes(data)


def main():
    seconds, current, seeds = float(sys.argv[1]), sys.argv[2], sys.argv[3:]
    rng = random.Random(int(os.environ.get("KELPO_FUZZ_SEED", "1")))
    inputs = [open(s, "rb").read() for s in seeds]
    end = time.monotonic() + seconds
    driven = 0
    with tempfile.TemporaryDirectory() as directory:
        while time.monotonic() < end:
            data = mutate(rng, rng.choice(inputs))
            with open(current, "wb") as f:
                f.write(data)
            drive(data, directory)
            driven += 1
    print(driven)


if __name__ == "__main__":
    main()
