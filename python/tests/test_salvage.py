"""Salvage: every damaged and odd archive of the salvage table, walked by the
module and by the program (kelpo -s -t --json), with the same members,
verdicts, stretches and ends."""

import pytest

import kelpo
from conftest import CASES, case, program_json

SALVAGE_CASES = sorted((CASES / "salvage").glob("*.arc"))


@pytest.mark.parametrize("path", SALVAGE_CASES, ids=[p.stem for p in SALVAGE_CASES])
def test_salvage_agrees_with_the_program(path):
    report = program_json(path, "-s")
    try:
        archive = kelpo.open(path, salvage=True)
    except kelpo.NotAnArchive as e:
        assert report["members"] == [] and e.reason.startswith("not an ARC archive")
        assert report["error"].startswith("not an ARC archive")
        return
    with archive:
        members, verdicts = archive.infolist(), archive.test()
        assert [(m.name, m.offset, m.method, m.size) for m in members] == [
            (j["name"], j["offset"], j["method"], j["size"]) for j in report["members"]]
        assert [v.verdict for v in verdicts] == [j["status"] for j in report["members"]]
        assert [("damaged" if m.marker_damaged else "sound") for m in members] == [
            j["marker"] for j in report["members"]]
        assert [(s.offset, s.length) for s in archive.stretches] == [
            (j["offset"], j["length"]) for j in report["skipped"]]
        # The reason is the library's words; where the program gives one,
        # so does the module.
        assert archive.end == report["end"]
        assert report["error"] is None or archive.error is not None
        # Each sound member reads as the walk judged it, also alone.
        for m, v in zip(members, verdicts):
            if v.ok:
                assert len(archive.read(m)) == m.size
            else:
                with pytest.raises(kelpo.Error):
                    archive.read(m)


def test_a_self_extracting_file_needs_salvage():
    with pytest.raises(kelpo.NotAnArchive) as caught:
        kelpo.open(case("selfext.exe"))
    assert caught.value.reason.startswith("not an ARC archive")
    with kelpo.open(case("selfext.exe"), salvage=True) as archive:
        assert len(archive) == 7
        assert [(s.offset, s.before_first) for s in archive.stretches] == [(0, True)]
        assert all(v.ok for v in archive.test())
        assert archive.end == "marker"


def test_without_salvage_there_are_no_stretches():
    with kelpo.open(case("methods.arc")) as archive:
        assert archive.stretches == [] and not archive.salvage
