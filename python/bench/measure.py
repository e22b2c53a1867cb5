"""The module's speed and memory figures (make python-bench):
    python3 measure.py TOOLS_DIR SCRATCH_DIR
- every member of a method-9 archive of 64 MiB or more, read through
  archive.read and through archive.open(...).read(65536), against the
  library's own walk in process (make_python_cases --walk-time);
- the peak resident memory of a process that streams one 1 GiB member;
- the size of the wheel, when given as a third argument."""

import os
import resource
import subprocess
import sys
import time
from pathlib import Path

import kelpo


def best_of(runs, work):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def read_all(path):
    with kelpo.open(path) as archive:
        for member in archive:
            archive.read(member)


def stream_all(path):
    with kelpo.open(path) as archive:
        for member in archive:
            with archive.open(member) as stream:
                while stream.read(65536):
                    pass


STREAM_ONE = """
import resource, sys, kelpo
with kelpo.open(sys.argv[1]) as archive:
    member = archive.infolist()[0]
    total = 0
    with archive.open(member) as stream:
        while chunk := stream.read(65536):
            total += len(chunk)
assert total == member.size, (total, member.size)
print(total, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def main(tools, scratch, wheel=None):
    tools, scratch = Path(tools), Path(scratch)
    scratch.mkdir(parents=True, exist_ok=True)
    squashed = scratch / "squashed64.arc"
    if not squashed.exists():
        subprocess.run([str(tools / "make_python_cases"), "--squashed", str(squashed), "64", "256"], check=True)
    with kelpo.open(squashed) as archive:
        data = sum(m.size for m in archive)
        members = len(archive)
    walk = float(subprocess.run([str(tools / "make_python_cases"), "--walk-time", str(squashed)],
                                stdout=subprocess.PIPE, check=True, text=True).stdout)
    read = best_of(5, lambda: read_all(squashed))
    stream = best_of(5, lambda: stream_all(squashed))
    print(f"method-9 archive: {squashed.stat().st_size / 2**20:.1f} MiB, {members} members, "
          f"{data / 2**20:.0f} MiB of data")
    print(f"  library's own walk, in process: {walk:.3f} s")
    print(f"  archive.read of every member:   {read:.3f} s  ({read / walk:.2f}x)")
    print(f"  open().read(65536) loop:         {stream:.3f} s  ({stream / walk:.2f}x)")

    big = scratch / "packed1g.arc"
    if not big.exists():
        subprocess.run([str(tools / "make_big_archive"), str(big), "packed", "1G"], check=True)
    run = subprocess.run([sys.executable, "-c", STREAM_ONE, str(big)], stdout=subprocess.PIPE, check=True,
                         text=True)
    total, peak = map(int, run.stdout.split())
    baseline = subprocess.run([sys.executable, "-c", "import resource, kelpo; "
                               "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"],
                              stdout=subprocess.PIPE, check=True, text=True)
    print(f"streaming one member of {total / 2**30:.2f} GiB: peak resident {peak / 1024:.1f} MiB "
          f"(the interpreter with kelpo imported alone: {int(baseline.stdout) / 1024:.1f} MiB)")
    if wheel:
        print(f"wheel: {Path(wheel).name}, {os.path.getsize(wheel) / 1024:.0f} KiB")


if __name__ == "__main__":
    main(*sys.argv[1:])
