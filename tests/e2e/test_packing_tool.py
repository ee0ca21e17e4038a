"""The packing tool and the executable it packs: where the payloads land,
what the table says, and the inputs it refuses without touching them."""

import subprocess

import pytest

from harness import INSTALLER, MARKER, PACKER, Entry, pack, read_table, table_position, zip_bytes

CONFIG = b'{"title": "Pack Test"}\n'
ARCHIVE = zip_bytes([Entry("Contents/data.bin", bytes(range(256)) * 64, mode=0o100644)])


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


def pack_raw(tmp_path, installer, output):
    return subprocess.run([PACKER, installer, tmp_path / "config.json", tmp_path / "bundle.zip", output],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


@pytest.mark.parametrize("image, message", [
    (b"\x7fELF no table here", b"the installer carries no offset table marker"),
    (MARKER + bytes(32) + b"..." + MARKER + bytes(32), b"the offset table marker occurs more than once"),
    (MARKER + bytes(31) + b"\x01", b"the offset table is already filled"),
], ids=["no marker", "two markers", "filled table"])
def test_unusable_installer_is_refused(tmp_path, image, message):
    installer = write_inputs(tmp_path, image)
    result = pack_raw(tmp_path, installer, tmp_path / "out")
    assert result.returncode != 0 and message in result.stderr
    assert not (tmp_path / "out").exists()
    assert installer.read_bytes() == image


def test_packed_installer_cannot_be_packed_again(tmp_path):
    packed = pack(tmp_path, CONFIG, ARCHIVE)
    before = packed.read_bytes()
    result = subprocess.run([PACKER, packed, tmp_path / "packed-installer.json",
                             tmp_path / "packed-installer.zip", tmp_path / "twice"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert result.returncode != 0 and b"already filled" in result.stderr
    assert packed.read_bytes() == before and not (tmp_path / "twice").exists()


@pytest.mark.parametrize("target", ["installer", "config.json", "bundle.zip", "link"])
def test_an_input_is_never_overwritten(tmp_path, target):
    image = INSTALLER.read_bytes()
    installer = write_inputs(tmp_path, image)
    (tmp_path / "link").symlink_to(installer)
    before = {name: (tmp_path / name).read_bytes() for name in ("installer", "config.json", "bundle.zip")}
    result = pack_raw(tmp_path, installer, tmp_path / target)
    assert result.returncode != 0 and b"refusing to overwrite the input" in result.stderr
    assert {name: (tmp_path / name).read_bytes() for name in before} == before
