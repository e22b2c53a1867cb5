"""Read ARC archives: list, test, read, stream and extract their members.

kelpo is shaped like the standard library's zipfile and tarfile::

    import kelpo

    with kelpo.open("DOCS.ARC") as archive:
        for member in archive:
            print(member.name, member.method_name, member.size, member.date_time)
        text = archive.read("README.TXT")
        with archive.open(archive.getinfo("BIG.DAT")) as stream:
            while chunk := stream.read(65536):
                ...
        archive.extractall("out")

Every failure of the archive's bytes is an exception of one family: Error,
and below it BadCRC, Damaged, NotAnArchive and Unsupported, each carrying the
library's outcome and its reason in plain words. ``kelpo.open(..., salvage=True)``
finds members past damage or behind a self-extracting program's stub, and
tells the stretches it passed over.

The interpreter lock is released while the library decodes, so archives
opened in several threads are read at once. One archive object is for one
thread at a time: a call made while another thread's call on the same object
runs raises RuntimeError.
"""

import builtins
import datetime as _datetime
import io
import os

from . import _kelpo

__all__ = [
    "ArchiveFile",
    "ArchiveMember",
    "BadCRC",
    "Damaged",
    "Error",
    "MemberStream",
    "NotAnArchive",
    "Stretch",
    "Unsupported",
    "Verdict",
    "__version__",
    "is_archive",
    "open",
]

#: The library's version, as ``kelpo --version`` gives it.
__version__ = _kelpo.version


class Error(Exception):
    """A failure of an archive's bytes.

    ``outcome`` is the library's outcome (``"CrcMismatch"``, ``"InvalidTree"``,
    ``"MissingMarker"``, ...; None when no decoder ran), ``reason`` says what
    it means in plain words, ``member`` is the ArchiveMember concerned (None
    for the archive as a whole) and ``data`` the bytes a read produced before
    the failure was known (None where nothing was read into memory).
    """

    def __init__(self, reason, outcome=None, member=None, data=None):
        super().__init__(reason if member is None else f"{member.name}: {reason}")
        self.reason = reason
        self.outcome = outcome
        self.member = member
        self.data = data


class BadCRC(Error):
    """The member decoded, but not to the CRC its header gives."""


class Damaged(Error):
    """The member's data, or the archive's structure, is damaged."""


class NotAnArchive(Error):
    """The file is not an ARC archive: no member header where one must be."""


class Unsupported(Error):
    """The member uses a method this version cannot unpack."""


_VERDICT_ERRORS = {"crc": BadCRC, "damaged": Damaged, "unsupported": Unsupported}


class Verdict:
    """How one member came out when it was decoded.

    ``verdict`` is ``"ok"``, ``"crc"``, ``"damaged"`` or ``"unsupported"`` (the
    words of ``kelpo -t --json``); ``outcome`` is the library's outcome and
    ``reason`` its plain words (``""`` when sound).
    """

    __slots__ = ("member", "verdict", "outcome", "reason")

    def __init__(self, member, verdict, outcome, reason):
        self.member = member
        self.verdict = verdict
        self.outcome = outcome
        self.reason = reason

    @property
    def ok(self):
        """True when the member is sound."""
        return self.verdict == "ok"

    def error(self, data=None):
        """The exception this verdict stands for, or None when sound."""
        if self.ok:
            return None
        return _VERDICT_ERRORS[self.verdict](self.reason, self.outcome, self.member, data)

    def __repr__(self):
        return f"<kelpo.Verdict {self.member.name!r} {self.verdict}>"


class Stretch:
    """Bytes that salvage passed over: ``offset`` and ``length`` in the file;
    ``before_first`` for a stretch before the first member (a
    self-extracting program's stub), which is not damage."""

    __slots__ = ("offset", "length", "before_first")

    def __init__(self, offset, length, before_first):
        self.offset = offset
        self.length = length
        self.before_first = before_first

    def __repr__(self):
        return f"<kelpo.Stretch offset={self.offset} length={self.length}>"


class ArchiveMember:
    """One member of an archive, as its header describes it.

    ``name`` is the stored name read through code page 437 (as the PC showed
    it), ``raw_name`` its bytes; ``method`` the method number and
    ``method_name`` its name as a listing shows it (``"squashed"``);
    ``size`` the original size and ``packed_size`` the packed one; ``crc`` the
    CRC-16 of the original bytes; ``date_time`` a naive ``datetime`` in the
    local time the archive was made in, or None when the header's date is no
    real date (``dos_date`` and ``dos_time`` are the fields as stored);
    ``offset`` where its header starts in the file.

    With salvage: ``searched`` for a member found by a search after damage,
    ``marker_damaged`` for one whose header's marker byte was damaged, and
    ``overlap``, the bytes of the member before it that its header starts
    inside.
    """

    __slots__ = (
        "name",
        "raw_name",
        "method",
        "method_name",
        "size",
        "packed_size",
        "crc",
        "dos_date",
        "dos_time",
        "date_time",
        "offset",
        "searched",
        "marker_damaged",
        "overlap",
        "_archive",
        "_index",
        "_found",
    )

    def __init__(self, archive, index, fields):
        (raw, method, packed, size, date, time, crc, offset, searched, marker_damaged, overlap, found) = fields
        self.raw_name = raw
        self.name = _kelpo.cp437(raw)
        self.method = method
        self.method_name = _kelpo.method_name(method)
        self.size = size
        self.packed_size = packed
        self.crc = crc
        self.dos_date = date
        self.dos_time = time
        moment = _kelpo.date_time(date, time)
        self.date_time = None if moment is None else _datetime.datetime(*moment)
        self.offset = offset
        self.searched = searched
        self.marker_damaged = marker_damaged
        self.overlap = overlap
        self._archive = archive
        self._index = index
        self._found = found

    def __repr__(self):
        return f"<kelpo.ArchiveMember {self.name!r} {self.method_name} size={self.size}>"


def _archive_of(file, salvage):
    if isinstance(file, (bytes, bytearray, memoryview)):
        return _kelpo.open_bytes(bytes(file), salvage)
    if isinstance(file, (str, os.PathLike)):
        return _kelpo.open_path(os.fsdecode(file), salvage)
    if hasattr(file, "readinto"):
        # A member is read by going back to its header: what cannot seek (a
        # pipe, a socket) is read whole into memory first.
        if not file.seekable():
            return _kelpo.open_bytes(file.read(), salvage)
        return _kelpo.open_file(file, salvage)
    raise TypeError(f"kelpo.open takes a path, bytes or a binary file object, not {type(file).__name__}")


class ArchiveFile:
    """An ARC archive opened for reading; made by :func:`kelpo.open`.

    Iterating it gives its members in the order of the file. Usable in a
    ``with`` statement. For one thread at a time: a call while another
    thread's call on this object runs raises RuntimeError.
    """

    def __init__(self, file, salvage=False):
        self.salvage = bool(salvage)
        self._archive = _archive_of(file, self.salvage)
        end, error, not_archive, outcome = self._archive.end()
        if not_archive:
            raise NotAnArchive(error, outcome)
        #: How the archive ended: "marker", "end-of-file" or "damaged".
        self.end = end
        #: Why the archive ended early, or None.
        self.error = error
        self._members = [ArchiveMember(self, i, f) for i, f in enumerate(self._archive.members())]
        #: The stretches salvage passed over (always empty without salvage).
        self.stretches = [Stretch(*s) for s in self._archive.stretches()]
        self._stream = None

    # The archive as a context and a sequence of members.
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Closes the archive, and an open member stream with it."""
        if self._stream is not None:
            self._stream.close()
        self._archive = None

    def __iter__(self):
        return iter(self.infolist())

    def __len__(self):
        return len(self._members)

    def infolist(self):
        """Every member, in the order of the file."""
        return list(self._members)

    def namelist(self):
        """Every member's name, in the order of the file."""
        return [m.name for m in self._members]

    def getinfo(self, name):
        """The member called ``name`` (str, or the stored bytes); of two of one
        name the later, as zipfile does. KeyError when there is none."""
        key = "raw_name" if isinstance(name, bytes) else "name"
        for member in reversed(self._members):
            if getattr(member, key) == name:
                return member
        raise KeyError(name)

    def _member(self, member):
        if isinstance(member, ArchiveMember):
            if member._archive is not self:
                raise ValueError("the member belongs to another archive")
            return member
        return self.getinfo(member)

    def _reader(self):
        if self._archive is None:
            raise ValueError("the archive is closed")
        return self._archive

    def read(self, member):
        """The member's bytes (a member or its name). Raises BadCRC, Damaged or
        Unsupported when it is not sound, with the bytes decoded in ``data``."""
        m = self._member(member)
        data, (verdict, outcome, reason) = self._reader().read(m._index)
        error = Verdict(m, verdict, outcome, reason).error(data)
        if error is not None:
            raise error
        return data

    def open(self, member):
        """A readable binary stream (io.RawIOBase) of the member's bytes,
        decoded as they are pulled. One stream per archive at a time: a
        second open while one is open raises RuntimeError. At its end, a
        member that is not sound raises BadCRC, Damaged or Unsupported."""
        m = self._member(member)
        if self._stream is not None and not self._stream.closed:
            raise RuntimeError("a stream of this archive is open; close it first")
        self._stream = MemberStream(self, m)
        return self._stream

    def test(self):
        """Decodes every member, writing nothing, and gives each one's Verdict."""
        verdicts = []
        for m in self._members:
            found = m._found if self.salvage else None
            if found is None:
                found = self._reader().test(m._index)
            verdicts.append(Verdict(m, *found))
        return verdicts

    def extract(self, member, path=None):
        """Writes the member into the directory ``path`` (the current one by
        default, made when missing) and returns the file's path.

        The file is named by the member's name without any directory part,
        read through code page 437; nothing is written outside ``path``, and
        no link is followed. An existing file of that name is replaced. The
        file gets the member's date. A member that is not sound is written
        as far as it decodes, then BadCRC, Damaged or Unsupported raised."""
        m = self._member(member)
        target = os.getcwd() if path is None else os.fspath(path)
        os.makedirs(target, exist_ok=True)
        directory = os.open(target, os.O_RDONLY | os.O_DIRECTORY | getattr(os, "O_CLOEXEC", 0))
        try:
            return self._extract_into(m, target, directory)
        finally:
            os.close(directory)

    def extractall(self, path=None, members=None):
        """Extracts ``members`` (every member by default) as ``extract`` does.
        A member that fails does not stop the others: once all are done, the
        first failure is raised, with every one in its ``failures``."""
        chosen = self._members if members is None else [self._member(m) for m in members]
        target = os.getcwd() if path is None else os.fspath(path)
        os.makedirs(target, exist_ok=True)
        directory = os.open(target, os.O_RDONLY | os.O_DIRECTORY | getattr(os, "O_CLOEXEC", 0))
        failures = []
        try:
            for m in chosen:
                try:
                    self._extract_into(m, target, directory)
                except Error as error:
                    failures.append(error)
        finally:
            os.close(directory)
        if failures:
            failures[0].failures = failures
            raise failures[0]

    def _extract_into(self, m, target, directory):
        name = _kelpo.file_name(m.raw_name)
        if name is None:
            raise Error("the name names no file", None, m)
        reader = self._reader()
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)
        try:
            file = os.open(name, flags, 0o666, dir_fd=directory)
        except FileExistsError:
            # Replaced, as zipfile does: the name is taken away (a link
            # included, never followed) and made anew. A directory stays.
            os.unlink(name, dir_fd=directory)
            file = os.open(name, flags, 0o666, dir_fd=directory)
        try:
            verdict, outcome, reason = reader.extract(m._index, file)
        finally:
            os.close(file)
        error = Verdict(m, verdict, outcome, reason).error()
        if error is not None:
            raise error
        return os.path.join(target, name)

    def __repr__(self):
        return f"<kelpo.ArchiveFile members={len(self._members)} end={self.end}>"


class MemberStream(io.RawIOBase):
    """A member's bytes, decoded as they are read; made by ArchiveFile.open."""

    def __init__(self, archive, member):
        super().__init__()
        self.member = member
        self.name = member.name
        self._stream = archive._reader().open(member._index)
        self._raised = False

    def readable(self):
        return True

    def read(self, size=-1):
        """Up to ``size`` bytes (all that are left when negative or None);
        b"" at the member's end."""
        if self.closed:
            raise ValueError("I/O operation on closed stream")
        size = -1 if size is None else size
        data = self._stream.read(size)
        if size < 0 or (not data and size != 0):
            self._ended()
        return data

    def readall(self):
        """Every byte that is left."""
        return self.read(-1)

    def readinto(self, buffer):
        """Fills ``buffer`` with up to its length of bytes; 0 at the end."""
        if self.closed:
            raise ValueError("I/O operation on closed stream")
        n = self._stream.readinto(buffer)
        if n == 0 and len(memoryview(buffer)) > 0:
            self._ended()
        return n

    def _ended(self):
        # A member that is not sound is heard of at its end, once.
        if self._raised:
            return
        verdict, outcome, reason = self._stream.result()
        error = Verdict(self.member, verdict, outcome, reason).error()
        if error is not None:
            self._raised = True
            raise error

    def close(self):
        if not self.closed:
            self._stream.close()
        super().close()


def open(file, salvage=False):
    """Opens an archive: ``file`` is a path, the archive's bytes, or a binary
    file object (read from where it stands; one that cannot seek is read
    whole into memory first). With ``salvage``, members past
    damage or behind a self-extracting stub are found too, each one decoded
    once to judge it, and the stretches passed over are in
    ``archive.stretches``. Raises NotAnArchive for a file that is no ARC
    archive, OSError when it cannot be opened."""
    return ArchiveFile(file, salvage)


def is_archive(file):
    """True when a file (a path, or its bytes) begins as an ARC archive: with
    the end marker, or with a member header that fits. It reads the start
    only; a self-extracting program is not one (open it with salvage)."""
    if isinstance(file, (bytes, bytearray, memoryview)):
        data = bytes(file)
        return _kelpo.starts_like_archive(data[: _kelpo.archive_start_bytes], len(data))
    try:
        with builtins.open(file, "rb") as f:
            start = f.read(_kelpo.archive_start_bytes)
            size = os.fstat(f.fileno()).st_size
    except OSError:
        return False
    return _kelpo.starts_like_archive(start, size)
