"""Shared fixtures: the archives the tests' own writer made
(make_python_cases), the program for its --json, and the fuzz corpus. make
python-test gives their places in the environment."""

import json
import os
import subprocess
from pathlib import Path

import pytest


def _place(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.exit(f"{variable} is not set: run the suite with make python-test", returncode=2)
    return Path(value)


CASES = _place("KELPO_CASES")
PROGRAM = _place("KELPO_PROGRAM")
CORPUS = _place("KELPO_CORPUS")
TOOLS = _place("KELPO_TOOLS")


@pytest.fixture(scope="session")
def squashed(tmp_path_factory):
    """An archive of 4 method-9 members of 4 MiB of text each."""
    path = tmp_path_factory.mktemp("big") / "squashed.arc"
    subprocess.run([str(TOOLS / "make_python_cases"), "--squashed", str(path), "4", "16"], check=True)
    return path


@pytest.fixture(scope="session")
def cases():
    """The manifest: for each archive its members' raw names and the files of
    their original bytes (None for a member damaged on purpose)."""
    return json.loads((CASES / "cases.json").read_text())


def case(name):
    return CASES / name


def expected(file):
    return (CASES / "expected" / file).read_bytes()


def program_json(archive, *options):
    """The program's own report of `archive` (kelpo -t --json, with options
    such as -s), its one archive."""
    run = subprocess.run([str(PROGRAM), "-t", "--json", *options, "--", str(archive)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert run.returncode in (0, 1, 2), run.stderr
    return json.loads(run.stdout)["archives"][0]


def hostile_archives():
    """The fuzz corpus, its regressions, and the salvage cases: every file
    that was made to hurt a reader."""
    files = sorted(CORPUS.glob("*")) + sorted((CORPUS.parent / "regressions").glob("*"))
    files += sorted((CASES / "salvage").glob("*.arc"))
    return [f for f in files if f.is_file() and f.suffix != ".md"]
