"""Putting the new bundle in place: the chosen build's per-build folder moved
up, an installed bundle set aside, replaced and removed, the removal list,
and every failure on the way, after which nothing of an installed version is
lost."""

import os
import re

import pytest

from harness import (NOBODY, Entry, binding, heading, install_output, listing, open_to, pack,
                     quoted as q, run, run_wrapped, tmp_dir_in, tree, zip_bytes)

TITLE = "Commit Test"
CUDA = "Tool.bundle"
OPENCL = "Tool-OpenCL.bundle"
SET_ASIDE_SUFFIX = rb"_move-(0|[1-9][0-9]{0,9})"
BUNDLE = ["Contents/", Entry("Contents/plugin.so", b"new plugin", mode=0o100755),
          Entry("top.txt", b"bundle top")]


def config(install_path, **extra):
    return {"title": TITLE, "install_path": str(install_path), "cuda_dirname": CUDA,
            "opencl_dirname": OPENCL, **extra}


NEW_BUNDLE = {"Contents/": None, "Contents/plugin.so": b"new plugin", "top.txt": b"bundle top"}
OLD_BUNDLE = {"old.txt": b"old", "lib/": None, "lib/old.so": b"old plugin"}


def make_old_bundle(dest):
    (dest / "lib").mkdir(parents=True)
    (dest / "old.txt").write_bytes(b"old")
    (dest / "lib/old.so").write_bytes(b"old plugin")


# --- per-build folders ---------------------------------------------------


@pytest.mark.parametrize("build, option, other", [("cuda", "--cuda", "opencl"),
                                                  ("opencl", "--opencl", "cuda")])
def test_chosen_build_folder_moves_up_and_the_other_goes_with_meta(tmp_path, build, option, other):
    install = tmp_path / "opt"
    archive = zip_bytes(BUNDLE + [
        Entry("_meta/base.bin", b"base"),
        Entry(f"_meta/{build}/top.txt", f"{build} top".encode()),
        Entry(f"_meta/{build}/{build}-lib/x.so", b"x"),
        f"_meta/{build}/empty/",
        # Moved up, this would clash with the bundle's non-empty Contents.
        Entry(f"_meta/{other}/Contents/other.txt", b"other"),
    ])
    installer = pack(tmp_path, config(install), archive)
    result = run(installer, "--accept-license", "--verbose", option)
    assert (result.status, result.err) == (0, b"")

    dest = install / (CUDA if build == "cuda" else OPENCL)
    tmp_dir = tmp_dir_in(result.out)
    folder = f"{tmp_dir}/_meta/{build}/"
    moved = [b"Moved " + q(folder + name) + b" to " + q(f"{tmp_dir}/{name}")
             for name in ("top.txt", f"{build}-lib", "empty")]
    lines = result.out.split(b"\n")
    last_extracted = max(i for i, line in enumerate(lines) if line.startswith(b"Extracting "))
    # Listing order is the file system's: compare the lines as a set.
    assert sorted(lines[last_extracted + 1:last_extracted + 4]) == sorted(moved)
    assert lines[last_extracted + 4:] == [
        f"{TITLE} has been installed into ".encode() + q(dest), b"", b""]
    assert tree(dest) == {**NEW_BUNDLE, "top.txt": f"{build} top".encode(),
                          f"{build}-lib/": None, f"{build}-lib/x.so": b"x", "empty/": None}
    assert listing(install) == [dest.name]


@pytest.mark.parametrize("per_build, message", [
    # A folder is never merged into a non-empty one of the same name.
    ([Entry("_meta/cuda/Contents/extra.txt", b"extra")],
     lambda tmp: b"Failed to move " + q(f"{tmp}/_meta/cuda/Contents") + b" to "
     + q(f"{tmp}/Contents") + b": Directory not empty\n"),
    ([Entry("_meta/cuda", b"not a folder")],
     lambda tmp: f"filesystem error: directory iterator cannot open directory: Not a directory ["
     f"{tmp}/_meta/cuda]\n".encode()),
])
def test_per_build_failure_leaves_the_installed_bundle(tmp_path, per_build, message):
    install = tmp_path / "opt"
    make_old_bundle(install / CUDA)
    installer = pack(tmp_path, config(install), zip_bytes(BUNDLE + per_build))
    result = run(installer, "--accept-license", "--cuda", "--verbose")
    tmp_dir = tmp_dir_in(result.out)
    assert (result.status, result.err) == (1, message(tmp_dir))
    assert b"Moved " not in result.out and b"installed into" not in result.out
    assert listing(install) == [CUDA]
    assert tree(install / CUDA) == OLD_BUNDLE


# --- the commit ----------------------------------------------------------


def test_first_install_prints_only_the_success_lines(tmp_path):
    install = tmp_path / "deep/opt"
    archive = zip_bytes(BUNDLE + [Entry("_meta/base.bin", b"base"),
                                  Entry("_meta/cuda/cuda.txt", b"cuda only")])
    installer = pack(tmp_path, config(install), archive)
    result = run(installer, "--accept-license", "--cuda")
    dest = install / CUDA
    assert (result.status, result.err) == (0, b"")
    assert result.out == install_output(TITLE, dest, 5)
    assert listing(install) == [CUDA]
    assert tree(dest) == {**NEW_BUNDLE, "cuda.txt": b"cuda only"}


@pytest.mark.parametrize("old_kind", ["bundle", "file"])
def test_replacing_sets_the_old_one_aside_then_removes_it(tmp_path, old_kind):
    install = tmp_path / "opt"
    dest = install / CUDA
    if old_kind == "bundle":
        make_old_bundle(dest)
    else:
        install.mkdir()
        dest.write_bytes(b"a file in the way")
    listed = tmp_path / "listed"
    listed.mkdir()
    installer = pack(tmp_path, config(install, rm=[{"gpu": "all", "path": str(listed)}]),
                     zip_bytes(BUNDLE))
    result = run(installer, "--accept-license", "--cuda", "--verbose")
    assert (result.status, result.err) == (0, b"")

    lines = result.out.split(b"\n")
    moving = [i for i, line in enumerate(lines) if line.startswith(b"Moving old plugin from ")]
    assert len(moving) == 1
    match = re.fullmatch(b"Moving old plugin from " + re.escape(q(dest)) + b" to "
                         + re.escape(q(dest)[:-1]) + SET_ASIDE_SUFFIX + b'"', lines[moving[0]])
    assert match and int(match.group(1)) < 2**32
    assert lines[moving[0] + 1:] == [
        f"{TITLE} has been installed into ".encode() + q(dest), b"",
        b"Removing " + q(listed), b""]
    assert tree(dest) == NEW_BUNDLE
    assert listing(install) == [CUDA]
    assert not listed.exists()


def test_destination_ending_in_a_slash_keeps_the_installed_bundle(tmp_path):
    install = tmp_path / "opt"
    make_old_bundle(install / CUDA)
    installer = pack(tmp_path, config(install, cuda_dirname=CUDA + "/"), zip_bytes(BUNDLE))
    result = run(installer, "--accept-license", "--cuda")
    dest = f"{install}/{CUDA}/"
    assert result.status == 1
    # The set-aside name would lie inside the bundle itself.
    assert result.err == b"Failed to move old " + q(dest) + b": Invalid argument\n"
    assert not result.out.endswith(b"\n\n")
    assert listing(install) == [CUDA]
    assert tree(install / CUDA) == OLD_BUNDLE


def test_failed_rename_into_place_puts_the_old_bundle_back(tmp_path):
    # A destination on another mount: the set-aside rename stays on that
    # mount, but the temporary directory cannot be renamed across.
    install = tmp_path / "opt"
    mount_point = install / "mnt"
    mount_point.mkdir(parents=True)
    elsewhere = tmp_path / "elsewhere"
    make_old_bundle(elsewhere / CUDA)
    installer = pack(tmp_path, config(install, cuda_dirname="mnt/" + CUDA), zip_bytes(BUNDLE))
    result = run_wrapped(binding((elsewhere, mount_point)), installer, "--accept-license", "--cuda",
                         "--verbose")

    dest = mount_point / CUDA
    tmp_dir = tmp_dir_in(result.out)
    assert result.status == 1
    assert re.search(b"\nMoving old plugin from " + re.escape(q(dest)) + b" to ", result.out)
    assert result.err == (b"Failed to rename " + q(tmp_dir) + b" to " + q(dest)
                          + b": Invalid cross-device link\n")
    assert b"installed into" not in result.out
    assert listing(elsewhere) == [CUDA]
    assert tree(elsewhere / CUDA) == OLD_BUNDLE
    assert listing(install) == ["mnt"]


def test_failed_meta_removal_leaves_the_installed_bundle_in_place(tmp_path):
    install = tmp_path / "opt"
    dest = install / CUDA
    make_old_bundle(dest)
    installer = pack(tmp_path, config(install),
                     zip_bytes(BUNDLE + [Entry("_meta/base.bin", b"base")]))
    # The run's first unlinkat removes the first file of _meta; it fails.
    log = tmp_path / "strace.log"
    strace = ["strace", "-y", "-o", log, "-e", "trace=unlinkat",
              "-e", "inject=unlinkat:error=EIO:when=1", "--"]
    result = run_wrapped(strace, installer, "--accept-license", "--cuda")

    injected = [line for line in log.read_text().splitlines() if "INJECTED" in line]
    assert len(injected) == 1, injected
    match = re.match(r"unlinkat\(\d+<(" + re.escape(str(install))
                     + r'/tmp-\d+)/_meta>, "base\.bin", 0\) = -1 EIO ', injected[0])
    assert match, injected
    tmp_dir = match.group(1)
    assert result.status == 1
    assert result.err == (f"filesystem error: cannot remove all: Input/output error "
                          f"[{tmp_dir}/_meta] [{tmp_dir}/_meta/base.bin]\n").encode()
    assert result.out == (heading(TITLE, dest) + b"Extracting files" + b"." * 4
                          + b"\nInstalling files\n")
    assert listing(install) == [CUDA]
    assert tree(dest) == OLD_BUNDLE


def test_old_bundle_that_cannot_be_removed_is_ignored(tmp_path):
    # A mount inside the old bundle: everything below it can go, the mount
    # point itself cannot.
    install = tmp_path / "opt"
    dest = install / CUDA
    make_old_bundle(dest)
    (dest / "busy").mkdir()
    mounted = tmp_path / "mounted"
    mounted.mkdir()
    installer = pack(tmp_path, config(install), zip_bytes(BUNDLE))
    result = run_wrapped(binding((mounted, dest / "busy")), installer, "--accept-license", "--cuda")
    assert result.status == 0
    assert result.out.endswith(f"{TITLE} has been installed into ".encode() + q(dest) + b"\n\n")
    match = re.fullmatch(b"Failed to remove old plugin at " + re.escape(q(dest)[:-1])
                         + SET_ASIDE_SUFFIX + b'": Device or resource busy \\(ignored\\).\n',
                         result.err)
    assert match
    assert tree(dest) == NEW_BUNDLE
    set_aside = f"{dest}_move-{match.group(1).decode()}"
    assert listing(install) == sorted([CUDA, os.path.basename(set_aside)])
    assert tree(set_aside) == {"busy/": None}


# --- the removal list ----------------------------------------------------


@pytest.mark.parametrize("build", ["cuda", "opencl"])
def test_removal_list_follows_the_selectors(tmp_path, build):
    work = tmp_path / "work"
    (work / "cwd/relative-dir").mkdir(parents=True)
    for name in ("cuda-dir", "opencl-dir", "any-dir", "target"):
        (work / name / "sub").mkdir(parents=True)
        (work / name / "sub/file").write_bytes(name.encode())
    (work / "cuda-file").write_bytes(b"c")
    os.symlink(work / "target", work / "link")
    entries = [("cuda", work / "cuda-dir"), ("opencl", work / "opencl-dir"),
               ("cuda", work / "cuda-file"), ("CUDA", work / "any-dir"),
               ("all", work / "missing"), ("all", work / "link"), ("all", "relative-dir")]
    install = tmp_path / "opt"
    installer = pack(tmp_path, config(install, rm=[{"gpu": g, "path": str(p)} for g, p in entries]),
                     zip_bytes(BUNDLE))
    result = run(installer, "--accept-license", "--verbose", f"--{build}", cwd=work / "cwd")
    assert (result.status, result.err) == (0, b"")

    applied = [p for g, p in entries if g not in ("cuda", "opencl") or g == build]
    lines = result.out.split(b"\n")
    assert lines[-len(applied) - 1:] == [b"Removing " + q(p) for p in applied] + [b""]
    assert lines[-len(applied) - 3:-len(applied) - 1] == [
        f"{TITLE} has been installed into ".encode()
        + q(install / (CUDA if build == "cuda" else OPENCL)), b""]
    kept = {"cuda": ["opencl-dir", "target", "cwd"], "opencl": ["cuda-dir", "cuda-file", "target", "cwd"]}
    assert listing(work) == sorted(kept[build])
    # The link went, not what it pointed to; the relative path was taken
    # against the working directory.
    assert (work / "target/sub/file").read_bytes() == b"target"
    assert listing(work / "cwd") == []


def test_unremovable_listed_path_is_ignored_under_extract_to(tmp_path):
    protected = tmp_path / "protected"
    protected.mkdir()
    (protected / "file").write_bytes(b"root's")
    own = open_to(tmp_path / "own")
    (own / "file").write_bytes(b"nobody's")
    os.chown(own / "file", NOBODY, NOBODY)
    target = open_to(tmp_path / "target")
    installer = pack(tmp_path, config("/nonexistent", rm=[
        {"gpu": "any", "path": str(protected / "file")},
        {"gpu": "any", "path": str(own / "file")},
    ]), zip_bytes(BUNDLE))
    result = run(installer, "--accept-license", "--cuda", "--extract-to", target, user=NOBODY)
    assert result.status == 0
    assert result.out.endswith(f"{TITLE} has been installed into ".encode() + q(target / CUDA)
                               + b"\n\n")
    assert result.err == (b"Failed to remove " + q(protected / "file") + b": Permission denied"
                          b" (ignored). Plugin may conflict with other files.\n")
    assert (protected / "file").read_bytes() == b"root's"
    assert listing(own) == []
    assert tree(target / CUDA) == NEW_BUNDLE
