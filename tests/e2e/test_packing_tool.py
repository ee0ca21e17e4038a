"""The packing tool and the executable it packs: where the payloads land,
what the table says, the inputs, outputs and option values it refuses without
touching anything, and a build with debug information, whose debug data
carries a second copy of the marker."""

import os
import stat
import struct
import subprocess
import time
from pathlib import Path

import pytest

from harness import (BUILD_DIR, INSTALLER, MARKER, PACKER, Entry, install_output, pack, read_table, run,
                     table_position, zip_bytes)

SOURCE_DIR = Path(__file__).resolve().parents[2]
CONFIG = b'{"title": "Pack Test"}\n'
DATA = bytes(range(256)) * 64
ARCHIVE = zip_bytes([Entry("Contents/data.bin", DATA, mode=0o100644)])


def test_installer_is_one_static_executable():
    described = subprocess.run(["file", "-L", INSTALLER], stdout=subprocess.PIPE, check=True).stdout
    assert b"statically linked" in described
    ldd = subprocess.run(["ldd", INSTALLER], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
    assert b"not a dynamic executable" in ldd
    assert INSTALLER.read_bytes().count(MARKER) == 1


def test_payloads_follow_the_image_and_the_table_says_where(tmp_path):
    image = INSTALLER.read_bytes()
    packed = pack(tmp_path, CONFIG, ARCHIVE).read_bytes()
    off1, len1, off2, len2 = read_table(tmp_path / "packed-installer")
    assert (off1, off2, off2 + len2) == (len(image), off1 + len1, len(packed))
    values = table_position(INSTALLER)
    assert packed[:values] == image[:values] and packed[values + 32:off1] == image[values + 32:]
    # Each payload is one frame that the zstd tool decodes to the input.
    for (offset, length), original in (((off1, len1), CONFIG), ((off2, len2), ARCHIVE)):
        decoded = subprocess.run(["zstd", "-d", "-c", "--long=31"], input=packed[offset:offset + length],
                                 stdout=subprocess.PIPE, check=True).stdout
        assert decoded == original
    # Payload 1 records its content size, a single segment whose size is the text's.
    header = packed[off1 + 4]
    assert header & 0x20 and header >> 6 == 0 and packed[off1 + 5] == len(CONFIG)


def write_inputs(tmp_path, image):
    installer = tmp_path / "installer"
    installer.write_bytes(image)
    (tmp_path / "config.json").write_bytes(CONFIG)
    (tmp_path / "bundle.zip").write_bytes(ARCHIVE)
    return installer


def pack_raw(tmp_path, installer, output, *options, wrapper=()):
    return subprocess.run([*wrapper, PACKER, *options, installer, tmp_path / "config.json",
                           tmp_path / "bundle.zip", output], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)


SHT_PROGBITS, SHT_NOBITS = 1, 8
SHF_WRITE, SHF_ALLOC = 1, 2
LOADED = (SHT_PROGBITS, SHF_ALLOC)
DEBUG_DATA = (SHT_PROGBITS, 0)
# The block as built: the marker, the four values still zero, a closing zero.
BLOCK = MARKER + bytes(33)


def elf_file(*sections):
    """A small little-endian ELF64 file: the header, the bytes of each section
    (type, flags, bytes[, size to declare]) one after the other, and then the
    section header table, led by the null section."""
    headers = [bytes(64)]
    body = b""
    for kind, flags, data, *declared in sections:
        size = declared[0] if declared else len(data)
        headers.append(struct.pack("<IIQQQQIIQQ", 0, kind, flags, 0, 64 + len(body), size, 0, 0, 1, 0))
        body += data
    ident = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
    header = ident + struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0, 0, 64 + len(body), 0, 64, 0, 0, 64,
                                 len(headers), 0)
    return header + body + b"".join(headers)


@pytest.mark.parametrize("image, message", [
    (b"#!/bin/sh\n" + BLOCK, b"the installer is not an ELF file"),
    (b"\x7fELF\x01\x01\x01" + bytes(57) + BLOCK,
     b"the installer is not a 64-bit ELF file in this machine's byte order"),
    (elf_file((*LOADED, BLOCK))[:-1], b"the installer's section header table lies outside the file"),
    (elf_file((*LOADED, BLOCK, 1 << 20)), b"a loaded section of the installer lies outside the file"),
    (elf_file((*LOADED, b"no table here")), b"the installer carries no offset table marker"),
    (elf_file((*LOADED, b"code"), (*DEBUG_DATA, BLOCK)), b"the installer carries no offset table marker"),
    (elf_file((*LOADED, BLOCK + b"..." + BLOCK)),
     b"the offset table marker occurs more than once in the installer's loaded data"),
    (elf_file((*LOADED, BLOCK), (SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, BLOCK)),
     b"the offset table marker occurs more than once in the installer's loaded data"),
    (elf_file((*LOADED, MARKER + bytes(31) + b"\x01")),
     b"the offset table is already filled: the installer is packed already"),
    (elf_file((*LOADED, MARKER + bytes(16)), (*DEBUG_DATA, bytes(32))),
     b"the offset table after the marker is cut short"),
], ids=["not ELF", "32-bit ELF", "section headers cut off", "section past the end", "no marker",
        "marker only in debug data", "two markers", "two markers in two sections", "filled table",
        "table past its section"])
def test_unusable_installer_is_refused(tmp_path, image, message):
    installer = write_inputs(tmp_path, image)
    result = pack_raw(tmp_path, installer, tmp_path / "out")
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"pack-installer: " + message + b"\n")
    assert not (tmp_path / "out").exists()
    assert installer.read_bytes() == image


def test_table_goes_into_the_one_copy_of_the_marker_that_is_loaded(tmp_path):
    # The copies under a section that occupies no file bytes and in data
    # that is not loaded are not what the program reads: they stay empty.
    image = elf_file((*LOADED, b"code" + BLOCK), (SHT_NOBITS, SHF_ALLOC | SHF_WRITE, BLOCK),
                     (*DEBUG_DATA, BLOCK))
    installer = write_inputs(tmp_path, image)
    result = pack_raw(tmp_path, installer, tmp_path / "out")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    packed = (tmp_path / "out").read_bytes()
    values = 64 + len(b"code" + MARKER)
    off1, len1, off2, len2 = struct.unpack("<4Q", packed[values:values + 32])
    assert (off1, off2, off2 + len2) == (len(image), off1 + len1, len(packed))
    assert packed[:values] == image[:values] and packed[values + 32:off1] == image[values + 32:]


def build_with_debug_information():
    """Configures and builds the installer alone with debug information, in a
    build directory of its own under the build tree; returns its path. Only
    the first run pays for the build. The product needs no GoogleTest, so the
    configuration is told not to find it."""
    build = BUILD_DIR / "debug-info"
    for command in (["cmake", "-S", SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
                    ["cmake", "--build", build, "--target", "installer", "--parallel", str(os.cpu_count())]):
        built = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        assert built.returncode == 0, built.stdout.decode(errors="replace")
    return build / "installer"


def test_a_build_with_debug_information_is_packed_and_runs(tmp_path):
    installer = build_with_debug_information()
    # The debug data carries the marker too.
    assert installer.read_bytes().count(MARKER) > 1
    packed = pack(tmp_path, {"title": "Debug", "cuda_dirname": "Tool.bundle"}, ARCHIVE, installer=installer)
    out = tmp_path / "out"
    result = run(packed, "--accept-license", "--extract-to", out)
    assert (result.status, result.out, result.err) == (0, install_output("Debug", out / "Tool.bundle", 1), b"")
    assert (out / "Tool.bundle/Contents/data.bin").read_bytes() == DATA


@pytest.mark.parametrize("option, value", [
    ("--level", ""), ("--level", "abc"), ("--level", "3x"), ("--level", " 3"), ("--level", "+3"),
    ("--level", "2.5"), ("--level", "99"), ("--level", "-131073"), ("--level", "99999999999999999999"),
    ("--window-log", ""), ("--window-log", "x"), ("--window-log", "0"), ("--window-log", "9"),
    ("--window-log", "32"),
])
def test_a_value_that_is_no_whole_number_in_range_is_refused(tmp_path, option, value):
    write_inputs(tmp_path, b"")
    result = pack_raw(tmp_path, INSTALLER, tmp_path / "out", option, value)
    bounds = "-131072 to 22" if option == "--level" else "10 to 31"
    message = f'pack-installer: {option} takes a whole number from {bounds}, not "{value}"\n'
    assert (result.returncode, result.stdout, result.stderr) == (2, b"", message.encode())
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("option, value", [
    ("--level", "-131072"), ("--level", "0"), ("--level", "22"), ("--window-log", "10"), ("--window-log", "31"),
])
def test_values_at_the_bounds_are_taken(tmp_path, option, value):
    packed = pack(tmp_path, CONFIG, ARCHIVE, option, value).read_bytes()
    _, _, off2, len2 = read_table(tmp_path / "packed-installer")
    decoded = subprocess.run(["zstd", "-d", "-c", "--long=31"], input=packed[off2:off2 + len2],
                             stdout=subprocess.PIPE, check=True).stdout
    assert decoded == ARCHIVE


def test_packed_installer_cannot_be_packed_again(tmp_path):
    packed = pack(tmp_path, CONFIG, ARCHIVE)
    before = packed.read_bytes()
    result = subprocess.run([PACKER, packed, tmp_path / "packed-installer.json",
                             tmp_path / "packed-installer.zip", tmp_path / "twice"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert result.returncode != 0 and b"already filled" in result.stderr
    assert packed.read_bytes() == before and not (tmp_path / "twice").exists()


@pytest.mark.parametrize("archive, message", [
    (None, "cannot open {}: No such file or directory"),
    ("folder", "cannot read {}"),
], ids=["missing", "a folder"])
def test_an_archive_that_fails_after_the_output_is_opened_leaves_no_output(tmp_path, archive, message):
    write_inputs(tmp_path, INSTALLER.read_bytes())
    (tmp_path / "bundle.zip").unlink()
    if archive == "folder":
        (tmp_path / "bundle.zip").mkdir()
    result = pack_raw(tmp_path, INSTALLER, tmp_path / "out")
    expected = "pack-installer: " + message.format(tmp_path / "bundle.zip") + "\n"
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", expected.encode())
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("target", ["installer", "config.json", "bundle.zip", "link"])
def test_an_input_is_never_overwritten(tmp_path, target):
    image = INSTALLER.read_bytes()
    installer = write_inputs(tmp_path, image)
    (tmp_path / "link").symlink_to(installer)
    before = {name: (tmp_path / name).read_bytes() for name in ("installer", "config.json", "bundle.zip")}
    result = pack_raw(tmp_path, installer, tmp_path / target)
    assert result.returncode != 0 and b"refusing to overwrite the input" in result.stderr
    assert {name: (tmp_path / name).read_bytes() for name in before} == before


def state_of(path):
    """What a refused output must keep: the entry itself, unfollowed, and
    for a link the link's text and its target's mode and bytes."""
    info = path.lstat()
    state = (stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode), info.st_rdev, info.st_ino)
    if path.is_symlink():
        target = path.resolve()
        state += (os.readlink(path), stat.S_IMODE(target.stat().st_mode), target.read_bytes())
    elif path.is_dir():
        state += (sorted(os.listdir(path)),)
    return state


def make_output(tmp_path, kind):
    output = tmp_path / "out"
    if kind == "character device":
        os.mknod(output, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        os.chmod(output, 0o666)
    elif kind == "FIFO with a reader":
        os.mkfifo(output, 0o644)
    elif kind == "link to a file":
        target = tmp_path / "precious"
        target.write_bytes(b"keep me\n")
        target.chmod(0o600)
        output.symlink_to(target)
    else:
        output.mkdir(mode=0o750)
    return output


@pytest.mark.parametrize("kind", ["character device", "FIFO with a reader", "link to a file", "folder"])
def test_an_output_that_is_not_a_regular_file_is_left_as_it_was(tmp_path, kind):
    write_inputs(tmp_path, INSTALLER.read_bytes())
    output = make_output(tmp_path, kind)
    before = state_of(output)
    reader = os.open(output, os.O_RDONLY | os.O_NONBLOCK) if kind == "FIFO with a reader" else None
    try:
        result = pack_raw(tmp_path, INSTALLER, output)
        if reader is not None:
            # No writer ever opened the FIFO, so its reader sees end of file.
            assert os.read(reader, 1 << 16) == b""
    finally:
        if reader is not None:
            os.close(reader)
    message = f"pack-installer: refusing to write to {output}: the output must be a regular file\n"
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", message.encode())
    assert state_of(output) == before


def test_a_link_that_appears_after_the_check_is_not_followed(tmp_path):
    # Every look at the output's path reports it missing, as if the link
    # were made between the check and the open.
    write_inputs(tmp_path, INSTALLER.read_bytes())
    output = make_output(tmp_path, "link to a file")
    before = state_of(output)
    blind = ["strace", "-qq", "-o", "/dev/null", "-P", output, "-e", "trace=newfstatat,statx,lstat,stat",
             "-e", "inject=newfstatat,statx,lstat,stat:error=ENOENT"]
    result = pack_raw(tmp_path, INSTALLER, output, wrapper=blind)
    message = f"pack-installer: cannot create {output}: Too many levels of symbolic links\n"
    assert (result.returncode, result.stderr.splitlines(keepends=True)[-1]) == (1, message.encode())
    assert state_of(output) == before


def test_a_failed_pack_removes_only_the_file_it_opened(tmp_path):
    # The archive is a FIFO, so the tool waits at it with the output open;
    # meanwhile the output's path becomes a link. The first read of the
    # archive then fails.
    write_inputs(tmp_path, INSTALLER.read_bytes())
    archive = tmp_path / "bundle.zip"
    archive.unlink()
    os.mkfifo(archive)
    failing_read = ["strace", "-qq", "-o", "/dev/null", "-P", archive, "-e", "trace=read",
                    "-e", "inject=read:error=EIO"]
    output = tmp_path / "out"
    packer = subprocess.Popen([*failing_read, PACKER, INSTALLER, tmp_path / "config.json", archive, output],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not output.exists() and packer.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        output.rename(tmp_path / "opened")
        output.symlink_to(tmp_path / "config.json")
        with open(archive, "wb") as writer:
            writer.write(ARCHIVE)
        out, err = packer.communicate(timeout=60)
    finally:
        packer.kill()
    assert (packer.returncode, out, err) == (1, b"", f"pack-installer: cannot read {archive}\n".encode())
    assert os.readlink(output) == str(tmp_path / "config.json")
    assert (tmp_path / "config.json").read_bytes() == CONFIG


def test_an_existing_regular_file_is_overwritten_and_runs(tmp_path):
    write_inputs(tmp_path, INSTALLER.read_bytes())
    output = tmp_path / "out"
    output.write_bytes(b"an older installer, longer than nothing" * 100000)
    output.chmod(0o600)
    (tmp_path / "config.json").write_text('{"title": "Again", "cuda_dirname": "Tool.bundle"}')
    result = pack_raw(tmp_path, INSTALLER, output)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert stat.S_IMODE(output.stat().st_mode) == 0o755
    # Nothing of the longer old file may trail the new installer.
    assert pack_raw(tmp_path, INSTALLER, tmp_path / "fresh").returncode == 0
    assert output.read_bytes() == (tmp_path / "fresh").read_bytes()
    extracted = tmp_path / "extracted"
    ran = run(output, "--accept-license", "--extract-to", extracted)
    assert (ran.status, ran.out, ran.err) == (0, install_output("Again", extracted / "Tool.bundle", 1), b"")
    assert (extracted / "Tool.bundle/Contents/data.bin").read_bytes() == DATA
