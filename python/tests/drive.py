"""Drives every call of the module over one input, as a hostile archive
would be met: each failure must be an exception of the kelpo family (or an
OSError of the file system), never a crash or another exception."""

import os
import tempfile

import kelpo


def drive(data, directory):
    """Opens `data` plainly and with salvage and drives every call."""
    kelpo.is_archive(data)
    for salvage in (False, True):
        try:
            archive = kelpo.open(data, salvage=salvage)
        except kelpo.NotAnArchive:
            continue
        with archive:
            members = list(archive)
            archive.namelist()
            for m in members:
                (m.name, m.raw_name, m.method_name, m.date_time, m.size, m.crc, m.offset)
                try:
                    archive.read(m)
                except kelpo.Error:
                    pass
                try:
                    with archive.open(m) as stream:
                        while stream.read(65536):
                            pass
                except kelpo.Error:
                    pass
            archive.test()
            archive.stretches
            with tempfile.TemporaryDirectory(dir=directory) as out:
                try:
                    archive.extractall(out)
                except kelpo.Error:
                    pass
                except OSError:
                    # Two names of one file and a directory among them.
                    pass
                for name in os.listdir(out):
                    assert "/" not in name and name not in (".", "..")
