"""The appended payloads: every way the offset table, the frames or the file
can be wrong, each with its own message and status 1."""

import os
import struct
import subprocess
import tempfile

import pytest

from harness import (INSTALLER, Entry, Result, expect, heading, hiding, pack, read_table, run,
                     run_wrapped, write_table, zip_bytes, zstd_frame)

TITLE = "Payload Test"
CONFIG = {"title": TITLE, "cuda_dirname": "Tool.bundle"}
ARCHIVE = zip_bytes([Entry("Contents/readme.txt", b"hello\n" * 100, mode=0o100644)])


def extract(installer):
    """Runs installer up to the end, unpacking into a fresh folder beside it."""
    target = installer.parent / "extracted"
    return run(installer, "--accept-license", "--extract-to", target), target


def expect_archive_failure(installer, err):
    result, target = extract(installer)
    expect(result, err, out=heading(TITLE, target / "Tool.bundle"))
    assert not target.exists()


def expect_extracted(installer):
    result, target = extract(installer)
    assert (result.status, result.err) == (0, b"")
    assert (target / "Tool.bundle/Contents/readme.txt").read_bytes() == b"hello\n" * 100


def test_installer_as_built_has_no_payloads():
    expect(run(INSTALLER), b"Failed to locate appended payloads\n")


@pytest.mark.parametrize("index", [0, 1, 2, 3])
def test_a_zero_in_the_table_means_no_payloads(tmp_path, index):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    table = read_table(installer)
    table[index] = 0
    write_table(installer, table)
    expect(run(installer, "--dump-config"), b"Failed to locate appended payloads\n")


def change_table(installer, off1=None, len1=None, off2=None, len2=None):
    table = read_table(installer)
    for index, value in enumerate((off1, len1, off2, len2)):
        if value is not None:
            table[index] = value(table) if callable(value) else value
    write_table(installer, table)


def replace_payload_2(installer, frames):
    """Puts frames in place of payload 2, at its offset and to the file's end."""
    _, _, off2, _ = read_table(installer)
    with open(installer, "r+b") as file:
        file.truncate(off2)
        file.seek(off2)
        file.write(frames)
    change_table(installer, len2=len(frames))


size = os.path.getsize


@pytest.mark.parametrize("change, message", [
    (lambda p: change_table(p, off1=size(p) + 10), b"Failed to read the appended file\n"),
    (lambda p: change_table(p, len1=lambda t: size(p) - t[0] + 1), b"Failed to read the appended file\n"),
    (lambda p: change_table(p, off1=1 << 63), b"Failed to seek to the appended file\n"),
    (lambda p: change_table(p, off1=1), b"Invalid or unknown decompressed file size\n"),
    # A frame cut short has no bound of its own: the decoder says what is amiss.
    (lambda p: change_table(p, len1=lambda t: t[1] - 1),
     b"Failed to decompress attached file: Restored data doesn't match checksum\n"),
])
def test_payload_1_out_of_place(tmp_path, change, message):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    change(installer)
    expect(run(installer, "--dump-config"), message)


def replace_payload_1(installer, frame):
    """Puts frame where payload 1 was and payload 2 behind it."""
    off1, len1, off2, len2 = read_table(installer)
    data = installer.read_bytes()
    payload2 = data[off2:off2 + len2]
    installer.write_bytes(data[:off1] + frame + payload2)
    write_table(installer, [off1, len(frame), off1 + len(frame), len2])


def test_payload_1_without_content_size(tmp_path):
    installer = pack(tmp_path, CONFIG, ARCHIVE, "--no-config-size")
    expect(run(installer, "--dump-config"), b"Invalid or unknown decompressed file size\n")


def test_payload_1_with_a_wrong_checksum(tmp_path):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    off1, len1, _, _ = read_table(installer)
    data = bytearray(installer.read_bytes())
    data[off1 + len1 - 1] ^= 0xFF
    installer.write_bytes(bytes(data))
    expect(run(installer, "--dump-config"),
           b"Failed to decompress attached file: Restored data doesn't match checksum\n")


def test_payload_1_that_is_no_frame(tmp_path):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    replace_payload_1(installer, b'{"title": "plain"}')
    expect(run(installer, "--dump-config"), b"Invalid or unknown decompressed file size\n")


def run_measured(installer, *args):
    """Runs installer like run() and also gives its peak resident size in KiB."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen([installer, *args], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=err, env={"PATH": "/usr/bin:/bin", "LANG": "C"})
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Result(process.returncode, out.read(), err.read()), usage.ru_maxrss


SINGLE_SEGMENT_8_BYTE_SIZE = 0xE0


def block_header(size, kind, last=False):
    """A zstd block header: kind 0 is a raw block, 1 an RLE block."""
    return struct.pack("<I", size << 3 | kind << 1 | last)[:3]


def frame_claiming(content_size, *blocks):
    """A frame whose header claims content_size, in an 8-byte field."""
    return (b"\x28\xb5\x2f\xfd" + bytes([SINGLE_SEGMENT_8_BYTE_SIZE])
            + struct.pack("<Q", content_size) + b"".join(blocks))


# A damaged header that names more content than the frame's few bytes. A
# size that its blocks could still hold reaches the decoder, which finds out
# without the run ever filling that much memory; anything larger is no
# possible size.
@pytest.mark.parametrize("content_size, err", [
    (1 << 20, b"Failed to decompress attached file: Data corruption detected\n"),
    (1 << 30, b"Invalid or unknown decompressed file size\n"),
    (1 << 40, b"Invalid or unknown decompressed file size\n"),
    (1 << 62, b"Invalid or unknown decompressed file size\n"),
])
def test_payload_1_claiming_far_more_than_it_holds(tmp_path, content_size, err):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    text = b'{"title": "x"}'
    replace_payload_1(installer,
                      frame_claiming(content_size, block_header(len(text), 0, last=True), text))
    result, peak_kib = run_measured(installer, "--dump-config")
    expect(result, err)
    assert peak_kib < 100 * 1024


def test_payload_1_compressed_as_far_as_zstd_goes_is_decoded(tmp_path):
    # Blocks of four bytes that each give the most a block can: the bound on
    # a claimed size must never refuse a frame that really holds it.
    text, blocks = b'{"title": "x"}', 16
    spaces = 1 << 17
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    replace_payload_1(installer, frame_claiming(
        len(text) + blocks * spaces, block_header(len(text), 0), text,
        *[block_header(spaces, 1, last=n == blocks - 1) + b" " for n in range(blocks)]))
    expect(run(installer, "--dump-config"), b"", status=0,
           out=text + b" " * (blocks * spaces) + b"\n")


def test_payload_1_of_content_size_zero_is_decoded(tmp_path):
    installer = pack(tmp_path, b"", ARCHIVE)
    off1, len1, _, _ = read_table(installer)
    frame = installer.read_bytes()[off1:off1 + len1]
    assert frame[:4] == b"\x28\xb5\x2f\xfd"
    result = run(installer, "--dump-config")
    assert (result.status, result.out) == (0, b"\n")
    assert result.err.startswith(b"Invalid JSON: ")


def append_to_payload_2(installer, extra):
    with open(installer, "ab") as file:
        file.write(extra)
    change_table(installer, len2=lambda t: t[3] + len(extra))


@pytest.mark.parametrize("change, message", [
    (lambda p: change_table(p, len2=lambda t: t[3] - 1), b"Truncated zstd payload\n"),
    (lambda p: change_table(p, len2=lambda t: t[3] + 1), b"Failed to read the zstd payload\n"),
    (lambda p: change_table(p, off2=lambda t: t[2] + 1, len2=lambda t: t[3] - 1),
     b"Failed to decompress the ZIP payload: Unknown frame descriptor\n"),
    (lambda p: change_table(p, off2=1 << 63), b"Failed to seek to the zstd payload: Invalid argument\n"),
    (lambda p: append_to_payload_2(p, b"not a frame"),
     b"Failed to decompress the ZIP payload: Unknown frame descriptor\n"),
])
def test_payload_2_out_of_place(tmp_path, change, message):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    change(installer)
    expect_archive_failure(installer, message)


def test_payload_2_with_a_wrong_checksum(tmp_path):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    data = bytearray(installer.read_bytes())
    data[-1] ^= 0xFF
    installer.write_bytes(bytes(data))
    expect_archive_failure(
        installer, b"Failed to decompress the ZIP payload: Restored data doesn't match checksum\n")


def test_payload_2_with_a_window_above_2_to_the_31(tmp_path):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    # A frame header without content size whose window descriptor asks for
    # 2^32 bytes, followed by an empty last raw block.
    replace_payload_2(installer, b"\x28\xb5\x2f\xfd\x00" + bytes([(32 - 10) << 3]) + b"\x01\x00\x00")
    expect_archive_failure(
        installer, b"Failed to decompress the ZIP payload: Frame requires too much memory for decoding\n")


def test_payload_2_window_above_the_default_limit_is_decoded(tmp_path):
    # Larger than one input piece of the packing tool, so that the compressor
    # cannot learn the size and shrink the window.
    archive = zip_bytes([Entry("Contents/readme.txt", b"hello\n" * 100, mode=0o100644),
                         Entry("Contents/big.bin", os.urandom(400_000), mode=0o100644)])
    installer = pack(tmp_path, CONFIG, archive, "--window-log", "30", "--no-archive-size")
    _, _, off2, _ = read_table(installer)
    header = installer.read_bytes()[off2:off2 + 6]
    assert header[4] & 0x20 == 0 and header[5] >> 3 == 30 - 10  # not single segment; window 2^30
    expect_extracted(installer)


def test_two_payload_2_frames_back_to_back_are_both_decoded(tmp_path):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    half = len(ARCHIVE) // 2
    replace_payload_2(installer, zstd_frame(ARCHIVE[:half]) + zstd_frame(ARCHIVE[half:]))
    expect_extracted(installer)


def test_offsets_above_4_gib(tmp_path):
    """Payloads moved behind a 5 GiB hole of a sparse file."""
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    off1, len1, off2, len2 = read_table(installer)
    data = installer.read_bytes()
    far = 5 << 30
    with open(installer, "r+b") as file:
        file.truncate(off1)
        file.seek(far)
        file.write(data[off1:off1 + len1])
        file.write(data[off2:off2 + len2])
    write_table(installer, [far, len1, far + len1, len2])
    assert os.stat(installer).st_blocks * 512 < (1 << 30)
    expect_extracted(installer)


def run_with_mount(options, directory, installer, *args):
    result = run_wrapped(hiding(directory, options), installer, *args)
    assert result.status != 125, result.err
    return result


# Payload 2 is one frame of random bytes for each size, and the system's
# temporary directory a tmpfs of one 4 KiB page. Stdio buffers the temporary
# file in pieces of that page size: frames of 4000 and then 200 bytes fill
# the first page and leave 104 bytes to the final flush, which finds no room.
@pytest.mark.parametrize("options, frame_sizes, message", [
    ("ro", [100], b"Failed to create the temporary ZIP: Read-only file system\n"),
    ("size=4k", [300_000], b"Failed to write the temporary ZIP: No space left on device\n"),
    ("size=4k", [4000, 200], b"Failed to rewind the temporary ZIP: No space left on device\n"),
    # The control: 4096 bytes fit, so the run gets as far as reading them as a ZIP.
    ("size=4k", [4096], b"Failed to open the decompressed ZIP payload: Not a zip archive\n"),
], ids=["read-only", "full while writing", "full at the flush", "exactly full"])
def test_temporary_directory_that_cannot_take_the_archive(tmp_path, options, frame_sizes, message):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    replace_payload_2(installer, b"".join(zstd_frame(os.urandom(size)) for size in frame_sizes))
    target = tmp_path / "extracted"
    result = run_with_mount(options, "/tmp", installer, "--accept-license", "--extract-to", target)
    expect(result, message, out=heading(TITLE, target / "Tool.bundle"))
    assert not target.exists()


def test_own_file_that_cannot_be_opened(tmp_path):
    installer = pack(tmp_path, CONFIG, ARCHIVE)
    expect(run_with_mount("ro", "/proc", installer, "--dump-config"),
           b"/proc/self/exe: No such file or directory\n")
