"""The README's example and the example programs, run over the tests'
archives."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

from conftest import case

PYTHON_DIR = Path(__file__).resolve().parent.parent
README = PYTHON_DIR.parent / "README.md"
EXAMPLES = PYTHON_DIR / "examples"


def run(arguments, cwd):
    return subprocess.run([sys.executable, *map(str, arguments)], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False, text=True)


def test_the_readmes_example(tmp_path):
    section = README.read_text().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    shutil.copy(case("docs.arc"), tmp_path / "DOCS.ARC")
    (tmp_path / "example.py").write_text(code)
    result = run(["example.py"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0].startswith("README.TXT squeezed 3000 1990-05-17 10:30:44 ok")
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["BIG.DAT", "NOTES.TXT", "README.TXT"]


def test_the_catalogue(tmp_path):
    result = run([EXAMPLES / "catalogue.py", case("methods.arc"), case("damaged.arc"), tmp_path / "none"], tmp_path)
    assert result.returncode == 1
    lines = [line.split("\t") for line in result.stdout.splitlines()]
    assert lines[0][1:] == ["METHOD1.TXT", "stored1", lines[0][3], "1985-01-03T09:05:02", "ok"]
    verdicts = {(l[0], l[1]): l[5] for l in lines}
    assert verdicts[(str(case("damaged.arc")), "BADCRC.TXT")] == "crc"
    assert verdicts[(str(case("damaged.arc")), "FUTURE.DAT")] == "unsupported"
    assert "No such file" in lines[-1][5]
    sound = run([EXAMPLES / "catalogue.py", "--salvage", case("selfext.exe")], tmp_path)
    assert sound.returncode == 0, sound.stdout


def test_the_rescue(tmp_path):
    result = run([EXAMPLES / "rescue.py", case("salvage") / "TwoDamagedRegionsAByteInsertedInThePackedMemberAndADestroyedMarker.arc",
                  tmp_path / "out"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert "passed over 1 bytes at offset 4642" in result.stdout
    assert "\nPACKED.DAT: " in result.stdout
    assert result.stdout.strip().endswith("rescued 6 members")
    assert len(list((tmp_path / "out").iterdir())) == 7  # the damaged one too, as far as it decoded


def test_help_reads_well():
    import pydoc

    import kelpo

    text = pydoc.render_doc(kelpo, renderer=pydoc.plaintext)
    for name in kelpo.__all__:
        assert name in text or name == "__version__", name
    assert "VERSION\n    " + kelpo.__version__ in text
    for name in ["open", "is_archive", "ArchiveFile", "ArchiveMember", "Verdict", "Stretch", "MemberStream"]:
        assert getattr(kelpo, name).__doc__, name
    for name in ["read", "open", "test", "extract", "extractall", "infolist", "namelist", "getinfo", "close"]:
        assert getattr(kelpo.ArchiveFile, name).__doc__, name


def test_the_stub_names_every_public_name():
    import kelpo

    stub = (Path(kelpo.__file__).parent / "__init__.pyi").read_text()
    for name in kelpo.__all__:
        assert re.search(rf"^(class|def) {name}\b|^{name}:", stub, re.M), name
    for name in ["read", "open", "test", "extract", "extractall", "infolist", "namelist", "getinfo"]:
        assert f"def {name}(" in stub
