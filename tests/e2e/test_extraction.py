"""Extraction of the archive into the temporary directory: the tree and the
modes that reach the bundle, the progress output, each failure with its exact
message, and the temporary directory gone after every failure. Every case runs
as root into a temporary install path and as an ordinary user with
--extract-to."""

import io
import os
import struct
import zipfile
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness import (NOBODY, Entry, damage_member, heading, install_output, leftovers, listing,
                     normalised, open_to, pack, run, tmp_dir_in, tree, zip_bytes)

BUNDLE = "Tool.bundle"


@pytest.fixture(autouse=True)
def umask_022():
    previous = os.umask(0o022)
    yield
    os.umask(previous)


@dataclass
class Installation:
    installer: Path
    install_path: Path
    options: list
    user: int

    @property
    def dest(self):
        return self.install_path / BUNDLE

    def run(self, *options, wrapper=()):
        """Runs the installer, through wrapper (a command that ends by running
        its arguments) when given."""
        if wrapper:
            return run(wrapper[0], *wrapper[1:], self.installer, *self.options, *options,
                       user=self.user)
        return run(self.installer, *self.options, *options, user=self.user)

    def heading(self):
        return heading("T", self.dest)

    def success(self, dots):
        return install_output("T", self.dest, dots)

    def leftovers(self):
        """The temporary directories still under the install path."""
        return leftovers(self.install_path)


@pytest.fixture(params=["root", "nobody"])
def prepare(request, tmp_path):
    """Packs an installer around an archive (ZIP bytes, or entries for
    zip_bytes) that installs as root into a fresh install path, or extracts
    there as the nobody user."""

    def prepare_installation(archive):
        if not isinstance(archive, bytes):
            archive = zip_bytes(archive)
        config = {"title": "T", "cuda_dirname": BUNDLE}
        install_path = tmp_path / "opt" / "plugins"
        if request.param == "root":
            config["install_path"] = str(install_path)
            options, user = ["--accept-license"], None
        else:
            open_to(install_path)
            options, user = ["--accept-license", "--extract-to", install_path], NOBODY
        installer = pack(tmp_path / "pack", config, archive)
        return Installation(installer, install_path, options, user)

    return prepare_installation


RANDOM = os.urandom(200_000)
TEXT = b"".join(b"line %d of a compressible member\n" % n for n in range(20_000))
# A file and a folder as created under the umask 022, in the form of tree().
F, D = 0o644, (0o755, None)

SUCCESS_CASES = {
    "no entries": ([], 0, {}),
    "folders without entries": (
        [Entry("a/b/c/f.txt", b"deep")], 1,
        {"a/": D, "a/b/": D, "a/b/c/": D, "a/b/c/f.txt": (F, b"deep")}),
    "files of several folders in turn": (
        [Entry("p/1", b"1"), Entry("p/2", b"2"), Entry("q/r/3", b"3"), Entry("p/4", b"4"),
         Entry("top", b"t"), Entry("q/r/5", b"5")], 6,
        {"p/": D, "p/1": (F, b"1"), "p/2": (F, b"2"), "p/4": (F, b"4"), "q/": D, "q/r/": D,
         "q/r/3": (F, b"3"), "q/r/5": (F, b"5"), "top": (F, b"t")}),
    "a directory entry for a folder that exists": (
        ["d/", Entry("d/e/f.txt", b"f"), "d/e/"], 3,
        {"d/": D, "d/e/": D, "d/e/f.txt": (F, b"f")}),
    "leading slash": (
        [Entry("/abs/f.txt", b"abs"), Entry("//twice.txt", b"2")], 2,
        {"abs/": D, "abs/f.txt": (F, b"abs"), "twice.txt": (F, b"2")}),
    "cancelling ..": (
        [Entry("x/../kept.txt", b"k"), Entry("y/z/../../also.txt", b"a")], 2,
        {"x/": D, "kept.txt": (F, b"k"), "y/": D, "y/z/": D, "also.txt": (F, b"a")}),
    "duplicate names, the later wins": (
        [Entry("dup.txt", b"first, and longer"), Entry("dup.txt", b"second")], 2,
        {"dup.txt": (F, b"second")}),
    "stored and deflated members larger than the copy buffer": (
        [Entry("stored.bin", RANDOM), Entry("deflated.txt", TEXT, deflate=True),
         Entry("empty-stored"), Entry("empty-deflated", deflate=True)], 4,
        {"stored.bin": (F, RANDOM), "deflated.txt": (F, TEXT), "empty-stored": (F, b""),
         "empty-deflated": (F, b"")}),
}


@pytest.mark.filterwarnings("ignore:Duplicate name")
@pytest.mark.parametrize("entries, dots, expected", SUCCESS_CASES.values(), ids=SUCCESS_CASES)
def test_extracted_tree(prepare, entries, dots, expected):
    installation = prepare(entries)
    result = installation.run()
    assert (result.status, result.out, result.err) == (0, installation.success(dots), b"")
    assert tree(installation.dest, modes=True) == expected
    assert installation.leftovers() == []


@pytest.mark.parametrize("umask", [0o022, 0o002])
def test_modes(prepare, umask):
    os.umask(umask)
    entries = [
        Entry("exec", b"1", mode=0o100755),
        Entry("private", b"2", mode=0o100600),
        Entry("group-exec", b"3", mode=0o100610),
        Entry("setuid", b"4", mode=0o104755),
        Entry("dos-exec", b"5", mode=0o100755, system=0),
        Entry("no-mode", b"6"),
        Entry("shared/", mode=0o40775),
        Entry("secret/", mode=0o40700),
    ]
    installation = prepare(entries)
    # A run by root adds the group and other write bits to the mask.
    mask = umask | 0o022 if installation.user is None else umask
    created_file, created_folder = 0o666 & ~mask, 0o777 & ~mask
    result = installation.run()
    assert (result.status, result.err) == (0, b"")
    assert tree(installation.dest, modes=True) == {
        "exec": (0o755, b"1"),
        "private": (created_file, b"2"),
        "group-exec": (0o610, b"3"),
        "setuid": (0o4755, b"4"),
        "dos-exec": (created_file, b"5"),
        "no-mode": (created_file, b"6"),
        "shared/": (created_folder, None),
        "secret/": (created_folder, None),
    }


def test_verbose_lines(prepare):
    installation = prepare(["d/", Entry("d/f.txt"), Entry("/abs.txt"), Entry("x/../y.txt")])
    result = installation.run("--verbose")
    tmp = tmp_dir_in(result.out)
    assert Path(tmp).parent == installation.install_path
    assert (result.status, result.err) == (0, b"")
    assert result.out == installation.heading() + (
        f'Extracting files to tmp location "{tmp}"\n'
        f'Extracting "{tmp}/d/"\n'
        f'Extracting "{tmp}/d/f.txt"\n'
        f'Extracting "{tmp}/abs.txt"\n'
        f'Extracting "{tmp}/x/../y.txt"\n'
        f'T has been installed into "{installation.dest}"\n\n').encode()


def bzip2_archive():
    """An archive whose second member uses a method the installer cannot read."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("first.txt", b"first")
        archive.writestr("packed.bz2", b"data" * 100, compress_type=zipfile.ZIP_BZIP2)
    return buffer.getvalue()


def damaged(entries, name, data=None):
    return damage_member(zip_bytes(entries), name, data)


def claiming_no_compressed_bytes(entries, name, zip64=False):
    """The ZIP bytes of entries with member name's compressed size set to 0 in
    its local header and in the central directory, where with zip64 the size
    fields point to a zip64 extra field that holds the 0. Its bytes, size and
    CRC stay as they were."""
    archive = bytearray(zip_bytes(entries))
    local_header = zipfile.ZipFile(io.BytesIO(archive)).getinfo(name).header_offset
    struct.pack_into("<I", archive, local_header + 18, 0)
    end = archive.rindex(b"PK\x05\x06")
    directory_size, directory_offset = struct.unpack_from("<II", archive, end + 12)
    records, position = [], directory_offset
    while position < directory_offset + directory_size:
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", archive,
                                                                        position + 28)
        length = 46 + name_length + extra_length + comment_length
        record = bytearray(archive[position:position + length])
        position += length
        if record[46:46 + name_length] == name.encode():
            if zip64:
                size = struct.unpack_from("<I", record, 24)[0]
                extra = struct.pack("<HHQQ", 1, 16, size, 0)
                struct.pack_into("<IIHH", record, 20, 0xFFFFFFFF, 0xFFFFFFFF, name_length,
                                 extra_length + len(extra))
                record[46 + name_length:46 + name_length] = extra
            else:
                struct.pack_into("<I", record, 20, 0)
        records.append(bytes(record))
    directory = b"".join(records)
    tail = bytearray(archive[end:])
    struct.pack_into("<I", tail, 12, len(directory))
    return bytes(archive[:directory_offset]) + directory + bytes(tail)


MEMBER = Entry("data.bin", b"payload " * 1000)
FAILURE_CASES = {
    "file onto a folder": (["x/", Entry("x", b"file")], 1, "{tmp}/x: Is a directory"),
    "folder onto a file": ([Entry("f", b"file"), Entry("f/g.txt")], 1,
                           'Failed to create "{tmp}/f": Not a directory'),
    "directory entry onto a file": ([Entry("f", b"file"), "f/"], 1,
                                    'Failed to create "{tmp}/f/": File exists'),
    "CRC error": (damaged([Entry("a.txt", b"a"), MEMBER], "data.bin"), 1,
                  "Failed to read ZIP entry data.bin: CRC error"),
    "damaged deflate stream": (
        damaged([Entry("data.bin", MEMBER.data, deflate=True)], "data.bin", b"\xff"), 0,
        "Failed to read ZIP entry data.bin: Zlib error: data error"),
    # The library reads no bytes of such a member and checks neither its
    # size nor its CRC: an empty file must not pass for it.
    **{f"compressed size 0, {form}": (
        claiming_no_compressed_bytes(
            [Entry("a.txt", b"a"), Entry("data.bin", MEMBER.data, deflate=deflate)], "data.bin",
            zip64), 1,
        "Failed to read ZIP entry data.bin: Zip archive inconsistent")
       for form, deflate, zip64 in [("stored", False, False), ("deflated", True, False),
                                    ("zip64", False, True)]},
    "unsupported compression method": (bzip2_archive(), 1,
                                       "Failed to open ZIP entry packed.bz2: "
                                       "Compression method not supported"),
}


@pytest.mark.parametrize("archive, dots, err", FAILURE_CASES.values(), ids=FAILURE_CASES)
def test_entry_failures(prepare, archive, dots, err):
    installation = prepare(archive)
    result = installation.run()
    tmp = f"{installation.install_path}/tmp-N"
    assert result.status == 1
    assert result.out == installation.heading() + b"Extracting files" + b"." * dots
    assert normalised(result.err) == (err.format(tmp=tmp) + "\n").encode()
    assert installation.leftovers() == []
    assert not installation.dest.exists()


def test_verbose_failure_comes_after_its_line(prepare):
    installation = prepare(["x/", Entry("x", b"file")])
    result = installation.run("--verbose")
    tmp = tmp_dir_in(result.out)
    assert result.status == 1
    assert result.out == installation.heading() + (
        f'Extracting files to tmp location "{tmp}"\n'
        f'Extracting "{tmp}/x/"\n'
        f'Extracting "{tmp}/x"\n').encode()
    assert result.err == f"{tmp}/x: Is a directory\n".encode()
    assert installation.leftovers() == []


@pytest.mark.parametrize("name", ["../evil.txt", "a/../../evil.txt", "/../evil.txt", "../evil/",
                                  "..", "a/./../b/../../evil.txt"])
def test_names_leading_outside_are_refused(prepare, tmp_path, name):
    installation = prepare([Entry("ok.txt", b"ok"), Entry(name, b"evil"), Entry("after.txt")])
    result = installation.run()
    assert result.status == 1
    assert result.out == installation.heading() + b"Extracting files."
    assert result.err == (f"Refusing to extract ZIP entry {name}: "
                          "it leads outside the temporary directory\n").encode()
    assert installation.leftovers() == []
    assert not installation.dest.exists()
    assert [p for p in tmp_path.rglob("*") if "evil" in p.name] == []


def test_not_a_zip_archive(prepare):
    installation = prepare(b"this is no zip archive")
    existed = installation.install_path.exists()
    result = installation.run()
    assert (result.status, result.out, result.err) == (
        1, installation.heading(),
        b"Failed to open the decompressed ZIP payload: Not a zip archive\n")
    # Without a prepared folder the install path would exist if tmp_dir had been made.
    assert installation.install_path.exists() == existed
    assert installation.leftovers() == []


# Members larger and smaller than a stdio buffer fail alike, the first write
# past the limit being reported.
@pytest.mark.parametrize("size, limit", [(1_000_000, 100_000), (3_000, 1_000)])
def test_a_file_too_large_to_write(prepare, size, limit):
    installation = prepare([Entry("big.bin", bytes(size), deflate=True)])
    limit = ["/bin/sh", "-c", f'trap "" XFSZ; exec prlimit --fsize={limit} -- "$0" "$@"']
    result = installation.run(wrapper=limit)
    assert result.status == 1
    assert result.out == installation.heading() + b"Extracting files"
    assert normalised(result.err) == (
        f"{installation.install_path}/tmp-N/big.bin: File too large\n".encode())
    assert installation.leftovers() == []


def test_an_unwritable_extraction_folder(tmp_path):
    target = tmp_path / "target"
    target.mkdir()
    open_to(tmp_path / "pack")
    installer = pack(tmp_path / "pack", {"title": "T", "cuda_dirname": BUNDLE}, zip_bytes(["a"]))
    result = run(installer, "--accept-license", "--extract-to", target, user=NOBODY)
    assert result.status == 1
    assert result.out == heading("T", target / BUNDLE)
    assert normalised(result.err) == (
        f'Failed to create "{target}/tmp-N": Permission denied\n'.encode())
    assert listing(target) == []
