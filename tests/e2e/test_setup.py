"""scripts/setup judges the third-party sources by the extracted folders
themselves: a folder that is missing or has lost a file is extracted anew from
the downloaded source package, and a complete one is left alone. Each case
runs a copy of the script in a scratch project whose third_party/ is a copy
of this project's, so nothing is downloaded and the real one is not touched."""

import shutil
import subprocess
from pathlib import Path

import pytest

from harness import tree

ROOT = Path(__file__).resolve().parents[2]
SOURCES = ("libzip", "xdelta3")


@pytest.fixture
def project(tmp_path):
    """A scratch project: scripts/setup and a complete third_party/ with a
    file of our own in each source folder, which an extraction anew drops."""
    (tmp_path / "scripts").mkdir()
    shutil.copy2(ROOT / "scripts/setup", tmp_path / "scripts/setup")
    for name in ("download", *SOURCES):
        shutil.copytree(ROOT / "third_party" / name, tmp_path / "third_party" / name, symlinks=True)
        if name in SOURCES:
            (tmp_path / "third_party" / name / "ours").write_text("left alone\n")
    return tmp_path


@pytest.mark.parametrize("removed, extracted", [
    (None, []),
    ("xdelta3", ["xdelta3"]),
    ("libzip/lib/zip_open.c", ["libzip"]),
    ("xdelta3/xdelta3.c", ["xdelta3"]),
], ids=["complete", "folder deleted", "file lost", "file the build checks lost"])
def test_a_source_folder_is_extracted_anew_only_when_incomplete(project, removed, extracted):
    third_party = project / "third_party"
    if removed and (third_party / removed).is_dir():
        shutil.rmtree(third_party / removed)
    elif removed:
        (third_party / removed).unlink()
    result = subprocess.run([project / "scripts/setup"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    expected = "".join(f"setup: extracting the Debian sources of {name} into third_party/{name}\n"
                       for name in extracted)
    assert (result.returncode, result.stdout, result.stderr) == (0, expected.encode(), b"")
    for name in SOURCES:
        ours = third_party / name / "ours"
        if name in extracted:
            assert not ours.exists()
            assert tree(third_party / name) == tree(ROOT / "third_party" / name)
        else:
            assert ours.read_text() == "left alone\n"
