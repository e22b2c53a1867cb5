"""Members and their fields, held against the tests' writer and against the
program's own --json for the same archives."""

import datetime

import pytest

import kelpo
from conftest import case, program_json

ARCHIVES = ["methods.arc", "damaged.arc", "cut.arc", "names.arc", "carry.arc"]


@pytest.mark.parametrize("name", ARCHIVES)
def test_members_and_verdicts_agree_with_the_programs_json(name):
    report = program_json(case(name))
    with kelpo.open(case(name)) as archive:
        members = archive.infolist()
        verdicts = archive.test()
        # The reason is the library's words; the program may say it its way.
        assert archive.end == report["end"]
        assert (archive.error is None) == (report["error"] is None)
    assert [m.name for m in members] == [j["name"] for j in report["members"]]
    for m, v, j in zip(members, verdicts, report["members"]):
        assert (m.method, m.size, m.packed_size, m.crc, m.offset, m.dos_date, m.dos_time) == (
            j["method"], j["size"], j["packed_size"], j["crc"], j["offset"], j["dos_date"], j["dos_time"])
        assert (m.date_time.isoformat() if m.date_time else None) == j["date"]
        assert v.verdict == j["status"], (m.name, v.reason)


def test_fields_of_every_method(cases):
    with kelpo.open(case("methods.arc")) as archive:
        members = archive.infolist()
    assert [m.method for m in members] == list(range(1, 10)) + [2]
    assert [m.method_name for m in members[:9]] == [
        "stored1", "stored", "packed", "squeezed", "crunched5", "crunched6", "crunched7", "crunched8", "squashed"]
    assert [m.raw_name.hex() for m in members] == [c["raw_name"] for c in cases["methods.arc"]]
    assert members[0].date_time == datetime.datetime(1985, 1, 3, 9, 5, 2)
    assert members[4].date_time is None  # month 13
    assert members[9].size == 0
    assert members[0].offset == 0 and members[1].offset == 25 + members[0].packed_size


def test_names_read_through_code_page_437():
    with kelpo.open(case("names.arc")) as archive:
        names = archive.namelist()
        raw = [m.raw_name for m in archive]
    assert names[0] == "\u00c4PFEL.TXT" and raw[0] == b"\x8ePFEL.TXT"
    assert names[1] == "CAF\u00e9.DOC"
    assert raw[2] == b"A\x01\x7f.TXT"
    assert names[3] == "..\\..\\UP.TXT"


def test_getinfo_takes_the_later_of_two_and_raw_names():
    with kelpo.open(case("names.arc")) as archive:
        twice = [m for m in archive if m.name == "TWICE.TXT"]
        assert len(twice) == 2
        assert archive.getinfo("TWICE.TXT") is twice[1]
        assert archive.getinfo(b"\x8ePFEL.TXT").name == "\u00c4PFEL.TXT"
        with pytest.raises(KeyError):
            archive.getinfo("NONE.TXT")
        assert len(archive) == 9


@pytest.mark.parametrize("how", ["path", "bytes", "file", "pipe"])
def test_every_kind_of_source_gives_the_same_archive(how, tmp_path):
    path = case("damaged.arc")
    data = path.read_bytes()
    if how == "path":
        source = path
    elif how == "bytes":
        source = bytearray(data)
    elif how == "file":
        source = open(path, "rb")
    else:
        import io

        class Pipe(io.RawIOBase):
            """Reads in small pieces and cannot seek."""

            def __init__(self):
                self.at = 0

            def readable(self):
                return True

            def readinto(self, b):
                n = min(len(b), 777, len(data) - self.at)
                b[:n] = data[self.at:self.at + n]
                self.at += n
                return n

        source = Pipe()
    with kelpo.open(source) as archive:
        seen = [(m.name, m.offset, v.verdict) for m, v in zip(archive, archive.test())]
        good = archive.read("GOOD.TXT")
    with kelpo.open(path) as archive:
        assert seen == [(m.name, m.offset, v.verdict) for m, v in zip(archive, archive.test())]
        assert good == archive.read("GOOD.TXT")


def test_not_an_archive_and_is_archive(tmp_path):
    text = tmp_path / "text.arc"
    text.write_bytes(b"just some text, no archive at all\n" * 10)
    with pytest.raises(kelpo.NotAnArchive) as caught:
        kelpo.open(text)
    assert isinstance(caught.value, kelpo.Error)
    assert caught.value.reason.startswith("not an ARC archive")
    with pytest.raises(kelpo.NotAnArchive):
        kelpo.open(b"")
    assert kelpo.is_archive(case("methods.arc"))
    assert kelpo.is_archive(case("methods.arc").read_bytes())
    assert kelpo.is_archive(b"\x1a\x00")
    assert not kelpo.is_archive(text)
    assert not kelpo.is_archive(tmp_path / "missing.arc")
    assert not kelpo.is_archive(case("selfext.exe"))
    with pytest.raises(FileNotFoundError):
        kelpo.open(tmp_path / "missing.arc")
    with pytest.raises(TypeError):
        kelpo.open(42)


def test_version_is_the_programs():
    import subprocess

    from conftest import PROGRAM

    out = subprocess.run([str(PROGRAM), "--version"], stdout=subprocess.PIPE, check=True).stdout.decode()
    assert out.strip() == f"kelpo {kelpo.__version__}"


def test_the_module_exports_its_entry_point_alone():
    import shutil
    import subprocess

    from kelpo import _kelpo

    if shutil.which("nm") is None:
        pytest.skip("nm (binutils) is not installed")
    out = subprocess.run(["nm", "-D", "--defined-only", _kelpo.__file__], stdout=subprocess.PIPE, check=True,
                         text=True).stdout
    assert [line.split()[-1] for line in out.splitlines()] == ["PyInit__kelpo"]
