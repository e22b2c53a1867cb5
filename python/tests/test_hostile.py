"""Bad input is an exception, never a crash: the fuzz corpus, the inputs of
faults the fuzzers found and the salvage table through every call, the
corpus against the program's --json, and a fuzz loop of random mutations."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import kelpo
from conftest import CORPUS, hostile_archives, program_json
from drive import drive

HOSTILE = hostile_archives()


@pytest.mark.parametrize("path", HOSTILE, ids=[p.name for p in HOSTILE])
def test_every_call_over_a_hostile_archive(path, tmp_path):
    drive(path.read_bytes(), tmp_path)


CORPUS_ARCHIVES = sorted(p for p in CORPUS.glob("*.arc"))


@pytest.mark.parametrize("path", CORPUS_ARCHIVES, ids=[p.name for p in CORPUS_ARCHIVES])
def test_the_corpus_agrees_with_the_programs_json(path):
    report = program_json(path)
    try:
        archive = kelpo.open(path)
    except kelpo.NotAnArchive as e:
        assert report["members"] == [] and report["error"].startswith("not an ARC archive")
        return
    with archive:
        assert [(m.name, m.offset, m.size) for m in archive] == [
            (j["name"], j["offset"], j["size"]) for j in report["members"]]
        assert [v.verdict for v in archive.test()] == [j["status"] for j in report["members"]]
        assert archive.end == report["end"]


def test_a_fuzz_loop_finds_nothing(tmp_path):
    seconds = float(os.environ.get("KELPO_FUZZ_SECONDS", "20"))
    current = tmp_path / "current.arc"
    run = subprocess.run([sys.executable, "-X", "faulthandler", str(Path(__file__).with_name("fuzz_loop.py")),
                          str(seconds), str(current), *map(str, CORPUS_ARCHIVES)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path)
    assert run.returncode == 0, (run.stderr.decode()[-3000:], current.read_bytes()[:200])
    print(f"fuzz loop: {run.stdout.decode().strip()} inputs in {seconds} s")
    assert int(run.stdout) > 0
