import datetime
import io
import os
from types import TracebackType
from typing import IO, BinaryIO, Iterable, Iterator, List, Optional, Type, Union

__version__: str

_File = Union[str, os.PathLike, bytes, bytearray, memoryview, BinaryIO, IO[bytes]]
_MemberRef = Union["ArchiveMember", str, bytes]

class Error(Exception):
    reason: str
    outcome: Optional[str]
    member: Optional[ArchiveMember]
    data: Optional[bytes]
    failures: List[Error]
    def __init__(
        self,
        reason: str,
        outcome: Optional[str] = ...,
        member: Optional[ArchiveMember] = ...,
        data: Optional[bytes] = ...,
    ) -> None: ...

class BadCRC(Error): ...
class Damaged(Error): ...
class NotAnArchive(Error): ...
class Unsupported(Error): ...

class Verdict:
    member: ArchiveMember
    verdict: str
    outcome: str
    reason: str
    def __init__(self, member: ArchiveMember, verdict: str, outcome: str, reason: str) -> None: ...
    @property
    def ok(self) -> bool: ...
    def error(self, data: Optional[bytes] = ...) -> Optional[Error]: ...

class Stretch:
    offset: int
    length: int
    before_first: bool
    def __init__(self, offset: int, length: int, before_first: bool) -> None: ...

class ArchiveMember:
    name: str
    raw_name: bytes
    method: int
    method_name: str
    size: int
    packed_size: int
    crc: int
    dos_date: int
    dos_time: int
    date_time: Optional[datetime.datetime]
    offset: int
    searched: bool
    marker_damaged: bool
    overlap: int

class MemberStream(io.RawIOBase):
    member: ArchiveMember
    name: str
    def readable(self) -> bool: ...
    def readinto(self, buffer: Union[bytearray, memoryview]) -> int: ...  # type: ignore[override]
    def close(self) -> None: ...

class ArchiveFile:
    salvage: bool
    end: str
    error: Optional[str]
    stretches: List[Stretch]
    def __init__(self, file: _File, salvage: bool = ...) -> None: ...
    def __enter__(self) -> ArchiveFile: ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None: ...
    def close(self) -> None: ...
    def __iter__(self) -> Iterator[ArchiveMember]: ...
    def __len__(self) -> int: ...
    def infolist(self) -> List[ArchiveMember]: ...
    def namelist(self) -> List[str]: ...
    def getinfo(self, name: Union[str, bytes]) -> ArchiveMember: ...
    def read(self, member: _MemberRef) -> bytes: ...
    def open(self, member: _MemberRef) -> MemberStream: ...
    def test(self) -> List[Verdict]: ...
    def extract(self, member: _MemberRef, path: Union[str, os.PathLike, None] = ...) -> str: ...
    def extractall(
        self,
        path: Union[str, os.PathLike, None] = ...,
        members: Optional[Iterable[_MemberRef]] = ...,
    ) -> None: ...

def open(file: _File, salvage: bool = ...) -> ArchiveFile: ...
def is_archive(file: Union[str, os.PathLike, bytes, bytearray, memoryview]) -> bool: ...
