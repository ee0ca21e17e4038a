"""Which build a run installs, where it goes, and the temporary directory it
is unpacked into: every combination of offered builds and build options,
the refusal of an existing destination under --extract-to, and the removal
of the temporary directory however the run ends after it was named."""

import os
import re
import shutil
import stat
import subprocess

import pytest

from harness import (NO_CUDA, NO_OPENCL, NOBODY, TMP_NAME, Entry, as_user, damage_member, heading,
                     install_output, listing, open_to, pack, quoted as q, run, run_wrapped,
                     tmp_dir_in, under_umask, zip_bytes)
from terminal import Terminal, banner

TITLE = "Choice Test"
CUDA = "Tool.bundle"
OPENCL = "Tool-OpenCL.bundle"
ARCHIVE_ENTRIES = ["Contents/", Entry("Contents/plugin.so", b"\x7fELF", mode=0o100755)]
ARCHIVE = zip_bytes(ARCHIVE_ENTRIES)


def config(install_path, cuda=True, opencl=True, **extra):
    document = {"title": TITLE, "install_path": str(install_path), **extra}
    if cuda:
        document["cuda_dirname"] = CUDA
    if opencl:
        document["opencl_dirname"] = OPENCL
    return document


def installed_out(build, dest):
    """Standard output of a complete run without --verbose and without patches."""
    return install_output(TITLE, dest, len(ARCHIVE_ENTRIES), build)


NOT_BOTH = b"Cannot install both CUDA and OpenCL versions at the same time\n"
OPTIONS = {"none": (), "cuda": ("--cuda",), "opencl": ("--opencl",), "both": ("--cuda", "--opencl")}
OFFERS = {"neither": (False, False), "cuda": (True, False), "opencl": (False, True),
          "both": (True, True)}

# What the run does, by offered builds and build options: the build it
# installs, None when it goes on with no build at all, or the refusal. Both
# offered and no option is the menu, driven on a terminal below.
OUTCOMES = [
    ("neither", "none", None), ("neither", "cuda", NO_CUDA),
    ("neither", "opencl", NO_OPENCL), ("neither", "both", NO_CUDA),
    ("cuda", "none", "CUDA"), ("cuda", "cuda", "CUDA"),
    ("cuda", "opencl", NO_OPENCL), ("cuda", "both", NO_OPENCL),
    ("opencl", "none", "OpenCL"), ("opencl", "cuda", NO_CUDA),
    ("opencl", "opencl", "OpenCL"), ("opencl", "both", NO_CUDA),
    ("both", "cuda", "CUDA"), ("both", "opencl", "OpenCL"), ("both", "both", NOT_BOTH),
]


def refusal_id(value):
    """Names a refusal in a test id by its text, without the line feed."""
    return value.decode().rstrip() if isinstance(value, bytes) else None


@pytest.mark.parametrize("offered, options, outcome", OUTCOMES, ids=refusal_id)
def test_outcome_of_offered_builds_and_options(tmp_path, offered, options, outcome):
    install = tmp_path / "opt"
    install.mkdir()
    cuda, opencl = OFFERS[offered]
    installer = pack(tmp_path, config(install, cuda, opencl), ARCHIVE)
    result = run(installer, "--accept-license", *OPTIONS[options])

    if outcome in ("CUDA", "OpenCL"):
        dest = install / (CUDA if outcome == "CUDA" else OPENCL)
        assert (result.status, result.err) == (0, b"")
        assert result.out == installed_out(outcome, dest)
        assert listing(install) == [dest.name]
        assert (dest / "Contents/plugin.so").read_bytes() == b"\x7fELF"
    elif outcome is None:
        # No build and no destination: the run gets as far as the commit,
        # whose rename to the empty path fails.
        assert result.status == 1
        assert result.out == (f"{TITLE} Installer\n".encode() + b"Extracting files..\n"
                              + b"Installing files\n")
        tmp_dir = tmp_dir_in(result.err)
        assert os.path.dirname(tmp_dir) == str(install)
        assert result.err == (b"Failed to rename " + q(tmp_dir) + b' to "": '
                              b"No such file or directory\n")
        assert listing(install) == []
    else:
        assert (result.status, result.out, result.err) == (
            1, f"{TITLE} Installer\n".encode(), outcome)
        assert listing(install) == []


MENU = banner(TITLE) + [
    "This installer contains both CUDA and OpenCL plugin versions.",
    "Please choose which one to install.",
    "",
    "Use the arrow keys or 'j'/'k' to navigate, and Enter to select.",
    "",
    "",
    "    Install CUDA plugin version",
    "    Install OpenCL plugin version",
    "    Exit installer",
]


@pytest.mark.parametrize("keys, build", [(["\r"], "CUDA"), (["j", "\r"], "OpenCL"),
                                         (["KEY_DOWN", "KEY_DOWN", "\r"], None)])
def test_build_menu_on_a_terminal(tmp_path, keys, build):
    install = tmp_path / "opt"
    installer = pack(tmp_path, config(install), ARCHIVE)
    with Terminal([installer, "--accept-license"], rows=24, cols=200,
                  stderr=subprocess.PIPE) as terminal:
        terminal.wait_for(lambda t: t.texts() == MENU + [""] * 11)
        terminal.send(*keys)
        status = terminal.wait_exit()
        screen = terminal.texts()
        err = terminal.err

    if build is None:
        # "Exit installer": nothing after the title line, nothing on disk.
        assert (status, err) == (1, b"")
        assert screen == [f"{TITLE} Installer"] + [""] * 23
        assert not install.exists()
        return
    dest = install / (CUDA if build == "CUDA" else OPENCL)
    assert (status, err) == (0, b"")
    assert screen[:6] == installed_out(build, dest).decode().split("\n")[:6]
    assert listing(install) == [dest.name]
    assert (dest / "Contents/plugin.so").read_bytes() == b"\x7fELF"


def test_extract_to_refuses_an_existing_destination(tmp_path):
    target = open_to(tmp_path / "target")
    (target / CUDA).mkdir()
    (target / CUDA / "old.txt").write_bytes(b"old")
    (target / OPENCL).write_bytes(b"a file counts as well")
    installer = pack(tmp_path, config("/nonexistent/install/path"), ARCHIVE)

    for option, build, dest in [("--cuda", "CUDA", target / CUDA),
                                ("--opencl", "OpenCL", target / OPENCL)]:
        result = run(installer, "--accept-license", "--verbose", option, "--extract-to", target,
                     user=NOBODY)
        assert (result.status, result.out, result.err) == (
            1, heading(TITLE, dest, build),
            b"Another version is already installed in " + q(dest) + b"\n")
        # No temporary directory was named, so none appears and nothing is
        # removed at exit.
        assert listing(target) == sorted([CUDA, OPENCL])
        assert (target / CUDA / "old.txt").read_bytes() == b"old"
        assert (target / OPENCL).read_bytes() == b"a file counts as well"


def test_existence_test_that_cannot_look_ends_the_run(tmp_path):
    # The destination lies in a folder that the ordinary user may not search:
    # that is no absent destination, and the run ends before naming tmp_dir.
    closed = tmp_path / "closed"
    closed.mkdir(mode=0o700)
    os.chmod(tmp_path, 0o755)
    installer = pack(open_to(tmp_path / "pack"), config("/nonexistent"), ARCHIVE)
    result = run(installer, "--accept-license", "--cuda", "--verbose", "--extract-to",
                 closed / "target", user=NOBODY)
    dest = closed / "target" / CUDA
    assert (result.status, result.out, result.err) == (
        1, heading(TITLE, dest), f"filesystem error: status: Permission denied [{dest}]\n".encode())
    assert listing(closed) == []


def test_extract_to_a_new_destination_as_an_ordinary_user(tmp_path):
    target = open_to(tmp_path / "target")
    installer = pack(tmp_path, config("/nonexistent/install/path"), ARCHIVE)
    result = run(installer, "--accept-license", "--opencl", "--extract-to", target, user=NOBODY)
    assert (result.status, result.err) == (0, b"")
    assert result.out == installed_out("OpenCL", target / OPENCL)
    assert listing(target) == [OPENCL]
    assert os.stat(target / OPENCL).st_uid == NOBODY


def test_verbose_names_the_tmp_dir_that_the_later_steps_use(tmp_path):
    install = tmp_path / "opt"
    installer = pack(tmp_path, config(install), ARCHIVE)
    names = set()
    for _ in range(3):
        result = run(installer, "--accept-license", "--cuda", "--verbose")
        assert (result.status, result.err) == (0, b"")
        lines = result.out.split(b"\n")
        assert lines[1] == b"Installing CUDA version to " + q(install / CUDA)
        assert lines[2].startswith(b"Extracting files to tmp location ")
        tmp_dir = tmp_dir_in(lines[2])
        assert os.path.dirname(tmp_dir) == str(install)
        assert lines[3] == b"Extracting " + q(os.path.join(tmp_dir, "Contents/"))
        names.add(tmp_dir)
        shutil.rmtree(install / CUDA)
    assert len(names) == 3  # a new number for every run


def test_empty_install_path_works_relative_to_the_current_directory(tmp_path):
    work = open_to(tmp_path / "work")
    installer = pack(tmp_path, config(""), ARCHIVE)
    result = run(installer, "--accept-license", "--cuda", "--verbose", "--extract-to", "",
                 user=NOBODY, cwd=work)
    assert (result.status, result.err) == (0, b"")
    lines = result.out.split(b"\n")
    assert lines[1] == b'Installing CUDA version to "Tool.bundle"'
    assert re.fullmatch(rb'Extracting files to tmp location "' + TMP_NAME + rb'"', lines[2])
    assert listing(work) == [CUDA]
    assert (work / CUDA / "Contents/plugin.so").exists()


# Failures from the extraction on: each leaves the install path as it was.
FAILURES = {
    "damaged member": (
        damage_member(zip_bytes(["Contents/", Entry("Contents/a.bin", b"payload" * 50)]),
                      "Contents/a.bin"), {}, b"Failed to read ZIP entry Contents/a.bin: "),
    "per-build clash": (
        zip_bytes([Entry("Contents/a.bin", b"a"), Entry("_meta/cuda/Contents/b.bin", b"b")]),
        {}, b"Failed to move "),
    "patch with a missing base": (
        zip_bytes([Entry("Contents/a.bin", b"a")]),
        {"patches": [{"gpu": "any", "fromFile": "_meta/missing.bin", "patchFile": "_meta/p",
                      "relativeDestinationPath": "Contents/b.bin"}]}, b"Failed to open xdelta3 "),
    "commit with a trailing slash": (
        zip_bytes([Entry("Contents/a.bin", b"a")]), {"cuda_dirname": CUDA + "/"},
        b"Failed to move old "),
}


@pytest.mark.parametrize("name", FAILURES)
def test_tmp_dir_is_gone_after_a_failure(tmp_path, name):
    archive, extra, error_start = FAILURES[name]
    install = tmp_path / "opt"
    (install / CUDA).mkdir(parents=True)
    (install / CUDA / "old.txt").write_bytes(b"old")
    installer = pack(tmp_path, {**config(install, opencl=False), **extra}, archive)
    result = run(installer, "--accept-license", "--verbose")
    assert result.status == 1
    assert result.err.startswith(error_start) and result.err.endswith(b"\n")
    tmp_dir = tmp_dir_in(result.out)
    assert not os.path.exists(tmp_dir)
    assert listing(install) == [CUDA]
    assert listing(install / CUDA) == ["old.txt"]


def test_cleanup_failure_is_reported_and_keeps_the_status(tmp_path):
    """With a file-creation mask that takes the owner's read bit, the folders
    the run creates cannot be listed: removing _meta fails, and so does the
    exit handler's removal."""
    target = open_to(tmp_path / "target")
    installer = pack(tmp_path, config("/nonexistent"), zip_bytes(
        [Entry("Contents/a.bin", b"a"), Entry("_meta/base.bin", b"b")]))
    result = run(*under_umask(0o400), installer, "--accept-license", "--cuda", "--verbose",
                 "--extract-to", target, user=NOBODY)
    tmp_dir = tmp_dir_in(result.out)
    meta = os.path.join(tmp_dir, "_meta")
    assert result.status == 1
    assert result.err == (
        f"filesystem error: cannot remove all: Permission denied [{meta}]\n".encode()
        + b"Failed to remove temporary directory " + q(tmp_dir) + b": Permission denied\n")
    assert stat.S_IMODE(os.stat(tmp_dir).st_mode) == 0o377
    assert listing(target) == [os.path.basename(tmp_dir)]


@pytest.mark.parametrize("below", ["file", "file/deeper"])
def test_extract_to_below_a_regular_file(tmp_path, below):
    # No temporary directory can exist there: the extraction says why, and
    # the exit handler finds nothing to remove and says nothing.
    work = open_to(tmp_path / "work")
    (work / "file").write_bytes(b"a file")
    target = work / below
    installer = pack(open_to(tmp_path / "pack"), config("/nonexistent"), ARCHIVE)
    result = run(installer, "--accept-license", "--cuda", "--verbose", "--extract-to", target,
                 user=NOBODY)
    tmp_dir = tmp_dir_in(result.out)
    assert os.path.dirname(tmp_dir) == str(target)
    assert (result.status, result.out, result.err) == (
        1,
        heading(TITLE, target / CUDA) + b"Extracting files to tmp location " + q(tmp_dir) + b"\n",
        b"Failed to create " + q(tmp_dir) + b": Not a directory\n")
    assert listing(work) == ["file"]
    assert (work / "file").read_bytes() == b"a file"


def stderr_writes(umask, installer, *args):
    """Runs installer under strace as the ordinary user with the file-creation
    mask umask, and gives the result and the bytes of each write to standard
    error."""
    log = installer.parent / "strace.log"
    tracer = ["strace", "-f", "-qq", "-e", "trace=write", "-xx", "-s", "100000", "-o", log,
              *as_user(NOBODY), *under_umask(umask)]
    result = run_wrapped(tracer, installer, *args)
    writes = re.findall(rb'^\d+ +write\(2, "((?:\\x[0-9a-f]{2})*)", \d+\) = \d+$', log.read_bytes(),
                        re.MULTILINE)
    return result, [bytes.fromhex(text.replace(b"\\x", b"").decode()) for text in writes]


@pytest.mark.parametrize("umask, archive, lines", [
    # An exception's text, then the exit handler's report.
    (0o400, zip_bytes([Entry("Contents/a.bin", b"a"), Entry("_meta/base.bin", b"b")]), 2),
    # The perror form of a failed fopen.
    (0o022, zip_bytes(["x/", Entry("x", b"file")]), 1),
], ids=["error lines", "perror form"])
def test_each_error_line_is_one_write(tmp_path, umask, archive, lines):
    # Another writer to the same terminal must never land inside a line.
    target = open_to(tmp_path / "target")
    installer = pack(open_to(tmp_path / "pack"), config("/nonexistent"), archive)
    result, writes = stderr_writes(umask, installer, "--accept-license", "--cuda",
                                   "--extract-to", target)
    assert result.status == 1
    assert len(writes) == lines
    assert writes == result.err.splitlines(keepends=True)
