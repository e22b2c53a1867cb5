"""Rescues what can be had from a damaged archive or a self-extracting
program: every sound member is written into DIRECTORY (decoded straight into
its file, never whole in memory), and each damaged one is named with why.
    python3 rescue.py ARCHIVE DIRECTORY"""

import os
import sys

import kelpo


def main(archive_path, directory):
    os.makedirs(directory, exist_ok=True)
    rescued = 0
    with kelpo.open(archive_path, salvage=True) as archive:
        for stretch in archive.stretches:
            print(f"passed over {stretch.length} bytes at offset {stretch.offset}")
        for member in archive:
            try:
                archive.extract(member, directory)
            except kelpo.Error as error:
                print(f"{member.name}: {error.reason}")
                continue
            rescued += 1
    print(f"rescued {rescued} members")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
