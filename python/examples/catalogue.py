"""Lists archives as tab-separated lines for a catalogue: the archive, each
member's name, method, size, date and verdict, then how the archive ended.
    python3 catalogue.py [--salvage] ARCHIVE...
Exits 1 when any member or archive is not sound."""

import sys

import kelpo


def main(arguments):
    salvage = "--salvage" in arguments
    sound = True
    for path in (a for a in arguments if a != "--salvage"):
        try:
            archive = kelpo.open(path, salvage=salvage)
        except (kelpo.Error, OSError) as error:
            print(f"{path}\t-\t-\t-\t-\t{error}")
            sound = False
            continue
        with archive:
            for member, verdict in zip(archive, archive.test()):
                date = member.date_time.isoformat() if member.date_time else "-"
                print(f"{path}\t{member.name}\t{member.method_name}\t{member.size}\t{date}\t{verdict.verdict}")
                sound = sound and verdict.ok
            for stretch in archive.stretches:
                print(f"{path}\t-\t-\t{stretch.length}\t-\tpassed over at {stretch.offset}")
            print(f"{path}\t-\t-\t-\t-\tend: {archive.end}" + (f" ({archive.error})" if archive.error else ""))
            sound = sound and archive.error is None and all(s.before_first for s in archive.stretches)
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
