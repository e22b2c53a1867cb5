"""Extraction: the program's safe names, dates, nothing outside the target,
an existing file replaced, no link followed."""

import datetime
import os

import pytest

import kelpo
from conftest import PROGRAM, case, expected


def test_extractall_writes_every_member_with_its_date(cases, tmp_path):
    with kelpo.open(case("methods.arc")) as archive:
        assert archive.extractall(tmp_path / "out") is None
        members = archive.infolist()
    for member, c in zip(members, cases["methods.arc"]):
        path = tmp_path / "out" / member.name
        assert path.read_bytes() == expected(c["expected"])
        if member.date_time is not None:
            assert datetime.datetime.fromtimestamp(path.stat().st_mtime) == member.date_time


def test_the_same_files_as_the_programs_cp437_extraction(tmp_path):
    import subprocess

    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    with kelpo.open(case("names.arc")) as archive:
        with pytest.raises(kelpo.Error) as caught:
            archive.extractall(ours)
    # The member named ".." names no file: the rest are written.
    assert [e.member.name for e in caught.value.failures] == [".."]
    subprocess.run([str(PROGRAM), "-q", "-o", "--cp437", "-d", str(theirs), str(case("names.arc"))],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    def files(d):
        return {p.name: p.read_bytes() for p in d.iterdir()}
    # The program gives a later member of a name the run took a name of its
    # own; here, as with zipfile, the later member replaces the earlier.
    theirs_files = files(theirs)
    renamed = [name for name in theirs_files if name not in files(ours)]
    assert len(renamed) == 1
    theirs_files["TWICE.TXT"] = theirs_files.pop(renamed[0])
    assert files(ours) == theirs_files
    assert sorted(os.listdir(tmp_path)) == ["ours", "theirs"]
    assert "UP.TXT" in files(ours) and "PASSWD" in files(ours) and "DRIVE.TXT" in files(ours)


def test_an_existing_file_is_replaced_and_a_planted_link_is_not_followed(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep me")
    (out / "GOOD.TXT").symlink_to(victim)
    (out / "LAST.TXT").write_bytes(b"old")
    with kelpo.open(case("damaged.arc")) as archive:
        written = archive.extract("GOOD.TXT", out)
        assert written == os.path.join(str(out), "GOOD.TXT")
        archive.extract(archive.getinfo("LAST.TXT"), out)
        good, last = archive.read("GOOD.TXT"), archive.read("LAST.TXT")
    assert victim.read_bytes() == b"keep me"
    assert not (out / "GOOD.TXT").is_symlink()
    assert (out / "GOOD.TXT").read_bytes() == good
    assert (out / "LAST.TXT").read_bytes() == last


def test_a_directory_in_the_way_stays(tmp_path):
    (tmp_path / "GOOD.TXT").mkdir()
    with kelpo.open(case("damaged.arc")) as archive:
        with pytest.raises(OSError):
            archive.extract("GOOD.TXT", tmp_path)
    assert (tmp_path / "GOOD.TXT").is_dir()


def test_a_damaged_member_is_written_as_far_as_it_decodes_and_raises(tmp_path):
    with kelpo.open(case("damaged.arc")) as archive:
        with pytest.raises(kelpo.BadCRC):
            archive.extract("BADCRC.TXT", tmp_path)
        assert (tmp_path / "BADCRC.TXT").stat().st_size == archive.getinfo("BADCRC.TXT").size
        with pytest.raises(kelpo.BadCRC) as caught:
            archive.extractall(tmp_path / "all")
        # Every member was tried; the first failure is raised, with them all.
        assert [e.member.name for e in caught.value.failures] == ["BADCRC.TXT", "TREE.TXT", "WIDTH.TXT",
                                                                   "FUTURE.DAT"]
        assert (tmp_path / "all" / "LAST.TXT").read_bytes() == archive.read("LAST.TXT")
        archive.extractall(tmp_path / "some", members=["GOOD.TXT", archive.getinfo("LAST.TXT")])
    assert sorted(os.listdir(tmp_path / "some")) == ["GOOD.TXT", "LAST.TXT"]


def test_extract_defaults_to_the_current_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with kelpo.open(case("damaged.arc")) as archive:
        archive.extract("GOOD.TXT")
    assert os.listdir(tmp_path) == ["GOOD.TXT"]
