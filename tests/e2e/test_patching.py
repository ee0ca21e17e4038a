"""Delta patching: files of the bundle built from a base file and a VCDIFF
patch made by Debian's xdelta3 tool, run as root and as an ordinary user with
--extract-to. Covers the built bytes, chained and in-place entries, the GPU
selector, the target's mode, the progress output, and every failure with its
messages."""

import random
import stat
import subprocess

import pytest

from harness import (NOBODY, Entry, heading, install_output, listing, normalised, open_to, pack,
                     quoted as q, run, tree, under_umask, zip_bytes)

TITLE = "Patch Test"
BUNDLE = "Tool.bundle"
USERS = [pytest.param(None, id="root"), pytest.param(NOBODY, id="nobody")]


def noise(seed, size):
    return random.Random(seed).randbytes(size)


def edited(data, seed):
    """A modified copy of data: scattered bytes changed, a run inserted, a
    tail appended, as a rebuilt binary differs from its predecessor."""
    rng = random.Random(seed)
    copy = bytearray(data)
    for _ in range(20):
        at = rng.randrange(len(copy) - 16)
        copy[at:at + 16] = rng.randbytes(16)
    copy[1000:1000] = b"inserted" * 100
    return bytes(copy) + rng.randbytes(3000)


BASE = noise(1, 300_000)
APP = edited(BASE, 2)
APP_2 = edited(APP, 3)
LIB = noise(4, 50_000)
LIB_NEW = edited(LIB, 5)
SMALL = b"a small target\n"


def vcdiff(tmp_path, source, target, *options):
    """A patch made by xdelta3 from source to target. The decoder is built
    without secondary compressors, so patches are made without them unless
    options say otherwise."""
    (tmp_path / "vcdiff-source").write_bytes(source)
    (tmp_path / "vcdiff-target").write_bytes(target)
    patch = tmp_path / "vcdiff-patch"
    subprocess.run(["xdelta3", "-e", "-f", *(options or ("-S", "none")), "-s",
                    tmp_path / "vcdiff-source", tmp_path / "vcdiff-target", patch], check=True)
    return patch.read_bytes()


def patch_entry(source, patch, target, gpu="cuda"):
    return {"gpu": gpu, "fromFile": source, "patchFile": patch, "relativeDestinationPath": target}


def install(tmp_path, entries, patches, *options, user=None, umask=None, timeout=120):
    """Packs an installer with the archive entries and the patch list, runs it
    with --accept-license --extract-to into a fresh folder and returns the
    result and that folder."""
    installer = pack(tmp_path / "pack", {"title": TITLE, "cuda_dirname": BUNDLE, "patches": patches},
                     zip_bytes(entries))
    out = tmp_path / "out"
    if user is None:
        out.mkdir()
    else:
        open_to(out, user)
    command = [installer, "--accept-license", "--extract-to", out, *options]
    if umask is not None:
        command = [*under_umask(umask), *command]
    return run(*command, user=user, timeout=timeout), out


def installed_out(out, extracted, applied):
    return install_output(TITLE, out / BUNDLE, extracted, applied=applied)


def bundle_files(dest):
    """Every file under dest with its bytes, by relative path."""
    return {path: data for path, data in tree(dest).items() if not path.endswith("/")}


@pytest.mark.parametrize("user", USERS)
def test_patches_build_their_targets(tmp_path, user):
    # The folder Contents/Generated is not in the archive; the second entry
    # patches the first one's output; the third rebuilds a file in place.
    entries = [
        "Contents/",
        Entry("Contents/lib/libtool.so", LIB, mode=0o100755),
        Entry("_meta/base.bin", BASE, mode=0o100644),
        Entry("_meta/app.xdelta", vcdiff(tmp_path, BASE, APP), mode=0o100644),
        Entry("_meta/app-2.xdelta", vcdiff(tmp_path, APP, APP_2), mode=0o100644),
        Entry("_meta/lib.xdelta", vcdiff(tmp_path, LIB, LIB_NEW), mode=0o100644),
    ]
    patches = [
        patch_entry("_meta/base.bin", "_meta/app.xdelta", "Contents/Generated/app.bin"),
        patch_entry("Contents/Generated/app.bin", "_meta/app-2.xdelta", "Contents/Generated/app-2.bin"),
        patch_entry("Contents/lib/libtool.so", "_meta/lib.xdelta", "Contents/lib/libtool.so"),
    ]
    result, out = install(tmp_path, entries, patches, user=user)
    assert (result.status, result.out, result.err) == (0, installed_out(out, 6, 3), b"")
    assert bundle_files(out / BUNDLE) == {
        "Contents/Generated/app-2.bin": APP_2,
        "Contents/Generated/app.bin": APP,
        "Contents/lib/libtool.so": LIB_NEW,
    }


def test_gpu_selector_passes_entries_over_silently(tmp_path):
    # Entries for the build not chosen are not looked at: their files do not
    # exist, yet nothing fails and they get no dot.
    entries = [
        Entry("_meta/base.bin", BASE, mode=0o100644),
        Entry("_meta/app.xdelta", vcdiff(tmp_path, BASE, APP), mode=0o100644),
    ]
    patches = [
        patch_entry("_meta/missing.bin", "_meta/missing.xdelta", "skipped.bin", gpu="opencl"),
        patch_entry("_meta/base.bin", "_meta/app.xdelta", "any.bin", gpu="any build"),
        patch_entry("_meta/missing.bin", "_meta/missing.xdelta", "skipped-too.bin", gpu="opencl"),
    ]
    result, out = install(tmp_path, entries, patches)
    assert (result.status, result.out, result.err) == (0, installed_out(out, 2, 1), b"")
    assert bundle_files(out / BUNDLE) == {"any.bin": APP}


def test_no_entry_applies(tmp_path):
    entries = [Entry("Contents/Info.txt", b"info\n", mode=0o100644)]
    patches = [patch_entry("_meta/missing.bin", "_meta/missing.xdelta", "skipped.bin", gpu="opencl")]
    result, out = install(tmp_path, entries, patches)
    assert (result.status, result.out, result.err) == (0, installed_out(out, 1, 0), b"")


def test_verbose_names_each_target(tmp_path):
    entries = [
        Entry("_meta/base.bin", BASE, mode=0o100644),
        Entry("_meta/app.xdelta", vcdiff(tmp_path, BASE, APP), mode=0o100644),
    ]
    patches = [
        patch_entry("_meta/base.bin", "_meta/app.xdelta", "Contents/app.bin"),
        patch_entry("_meta/base.bin", "_meta/app.xdelta", "skipped.bin", gpu="opencl"),
        patch_entry("_meta/base.bin", "_meta/app.xdelta", 'odd "name".bin'),
    ]
    result, out = install(tmp_path, entries, patches, "--verbose")
    tmp = out / "tmp-N"
    assert (result.status, result.err) == (0, b"")
    assert normalised(result.out) == (
        heading(TITLE, out / BUNDLE)
        + b"Extracting files to tmp location " + q(tmp) + b"\n"
        + b"Extracting " + q(tmp / "_meta/base.bin") + b"\n"
        + b"Extracting " + q(tmp / "_meta/app.xdelta") + b"\n"
        + b"Applying patch to " + q(tmp / "Contents/app.bin") + b"\n"
        + b"Applying patch to " + q(tmp / 'odd "name".bin') + b"\n"
        + f"{TITLE} has been installed into ".encode() + q(out / BUNDLE) + b"\n\n")
    assert bundle_files(out / BUNDLE) == {"Contents/app.bin": APP, 'odd "name".bin': APP}


@pytest.mark.parametrize("user", USERS)
@pytest.mark.parametrize("stored_mode, umask, expected", [
    # The umask would have made the target 0600.
    pytest.param(0o100755, 0o077, 0o755, id="0755 base, umask 077"),
    pytest.param(0o100700, 0o022, 0o700, id="0700 base, umask 022"),
    # A base stored without execute bits keeps its creation mode.
    pytest.param(0o100644, 0o027, 0o640, id="0640 base, umask 027"),
])
def test_target_takes_the_mode_of_its_base(tmp_path, user, stored_mode, umask, expected):
    entries = [
        Entry("_meta/base.bin", BASE, mode=stored_mode),
        Entry("_meta/app.xdelta", vcdiff(tmp_path, BASE, APP), mode=0o100644),
        # An existing target is rebuilt and takes the base's mode, not its own.
        Entry("bin/app", b"stale", mode=0o100775),
    ]
    patches = [patch_entry("_meta/base.bin", "_meta/app.xdelta", "bin/app")]
    result, out = install(tmp_path, entries, patches, user=user, umask=umask)
    assert (result.status, result.err) == (0, b"")
    target = out / BUNDLE / "bin/app"
    assert target.read_bytes() == APP
    assert stat.S_IMODE(target.stat().st_mode) == expected


def sparse_file(path, size, head=b""):
    """A file of size bytes that takes no room beyond head, its first bytes."""
    with open(path, "wb") as file:
        file.write(head)
        file.truncate(size)
    return path


def test_a_base_of_exactly_2_gib_is_patched(tmp_path):
    # The largest base the decoder takes whole; the patch copies from its
    # first MiB, the rest is a hole.
    head = noise(6, 1 << 20)
    target = edited(head, 7)
    base = sparse_file(tmp_path / "base.bin", 1 << 31, head)
    entries = [Entry("_meta/app.xdelta", vcdiff(tmp_path, head, target), mode=0o100644)]
    patches = [patch_entry(str(base), "_meta/app.xdelta", "app.bin")]
    result, out = install(tmp_path, entries, patches)
    assert (result.status, result.out, result.err) == (0, installed_out(out, 1, 1), b"")
    assert bundle_files(out / BUNDLE) == {"app.bin": target}


@pytest.fixture(scope="module")
def failing_cases(tmp_path_factory):
    """By name: (archive entries, failing patch entry, stderr with the
    temporary directory written as <tmp>). The patch line follows where it
    belongs. Built once for the module: the runs only read these files."""
    tmp_path = tmp_path_factory.mktemp("failing-cases")
    app = vcdiff(tmp_path, BASE, APP)
    small = vcdiff(tmp_path, BASE, SMALL)
    other = noise(9, len(BASE))
    files = {
        "app": app,
        "lzma": vcdiff(tmp_path, BASE, APP, "-S", "lzma"),
        "empty": b"",
        "magic-part": app[:3],
        "header-part": app[:6],
        "window-part": app[:-40],
        "text": b"this is no VCDIFF patch, just text\n",
        "small": small,
    }
    # Sparse, and outside the archive: files the decoder cannot take.
    huge = sparse_file(open_to(tmp_path / "huge") / "huge.bin", (1 << 32) + 1)
    over_2_gib = sparse_file(tmp_path / "huge" / "over-2-gib.bin", (1 << 31) + 1)
    archive = ([Entry("_meta/base.bin", BASE, mode=0o100644), Entry("_meta/other.bin", other),
                Entry("Contents/Info.txt", b"info\n")]
               + [Entry(f"_meta/{name}.xdelta", data) for name, data in files.items()])

    def case(source, patch, target, *lines, patch_line=True):
        entry = patch_entry(source, patch, target)
        err = b"".join(line + b"\n" for line in lines)
        if patch_line:
            err += b"Failed to apply patch: " + q(patch) + b"\n"
        return archive, entry, err

    def apply_failed(patch, reason):
        return b"Failed to apply " + q("<tmp>/" + patch) + b" with xdelta3: " + reason

    return {
        "missing patch": case("_meta/base.bin", "_meta/none.xdelta", "out.bin",
                              b"Failed to open xdelta3 delta file"),
        "missing source": case("_meta/none.bin", "_meta/app.xdelta", "out.bin",
                               b"Failed to open xdelta3 source file"),
        "missing both": case("_meta/none.bin", "_meta/none.xdelta", "out.bin",
                             b"Failed to open xdelta3 delta file"),
        "target is a folder": case("_meta/base.bin", "_meta/app.xdelta", "Contents",
                                   b"Failed to create " + q("<tmp>/Contents")),
        "folder is a file": case("_meta/base.bin", "_meta/app.xdelta", "Contents/Info.txt/out.bin",
                                 b"Failed to create " + q("<tmp>/Contents/Info.txt")
                                 + b": Not a directory", patch_line=False),
        "not VCDIFF": case("_meta/base.bin", "_meta/text.xdelta", "out.bin",
                           apply_failed("_meta/text.xdelta", b"not a VCDIFF input")),
        "secondary compression": case("_meta/base.bin", "_meta/lzma.xdelta", "out.bin",
                                      apply_failed("_meta/lzma.xdelta",
                                                   b"unavailable secondary compressor: LZMA")),
        "wrong source": case("_meta/other.bin", "_meta/app.xdelta", "out.bin",
                             apply_failed("_meta/app.xdelta", b"target window checksum mismatch")),
        "cut inside the header": case("_meta/base.bin", "_meta/header-part.xdelta", "out.bin",
                                      apply_failed("_meta/header-part.xdelta", b"eof in decode")),
        "cut inside a window": case("_meta/base.bin", "_meta/window-part.xdelta", "out.bin",
                                    apply_failed("_meta/window-part.xdelta", b"eof in decode")),
        # Too short to hold a header: no output may pass for a built file.
        "empty patch": case("_meta/base.bin", "_meta/empty.xdelta", "out.bin",
                            apply_failed("_meta/empty.xdelta", b"no VCDIFF header in the patch")),
        "cut inside the magic": case("_meta/base.bin", "_meta/magic-part.xdelta", "out.bin",
                                     apply_failed("_meta/magic-part.xdelta",
                                                  b"no VCDIFF header in the patch")),
        # A folder reads as no bytes at all, however large its size claims to
        # be: an empty source, or a patch without a header.
        "source is a folder": case("Contents", "_meta/app.xdelta", "out.bin",
                                   apply_failed("_meta/app.xdelta", b"getblk source input")),
        "patch is a folder": case("_meta/base.bin", "Contents", "out.bin",
                                  apply_failed("Contents", b"no VCDIFF header in the patch")),
        # A base above 2^31 bytes would make the decoder loop for ever; a
        # patch past 32 bits would be cut short inside it.
        "source over 2 GiB": case(str(over_2_gib), "_meta/app.xdelta", "out.bin",
                                  apply_failed("_meta/app.xdelta",
                                               b"base files larger than 2 GiB are not supported")),
        "source of 4 GiB": case(str(huge), "_meta/app.xdelta", "out.bin",
                                apply_failed("_meta/app.xdelta",
                                             b"base files larger than 2 GiB are not supported")),
        "patch of 4 GiB": case("_meta/base.bin", str(huge), "out.bin",
                               b"Failed to apply " + q(huge) + b" with xdelta3: "
                               b"patch files of 4 GiB or more are not supported"),
        # Writes that fail: a window larger than the stream's buffer fails as
        # it is written, a small output only when the target is closed.
        "write fails": case("_meta/base.bin", "_meta/app.xdelta", "/dev/full",
                            apply_failed("_meta/app.xdelta", b"")),
        "close fails": case("_meta/base.bin", "_meta/small.xdelta", "/dev/full"),
        # Built, but the ordinary user may not change the mode of /dev/null.
        "permissions fail": case("_meta/base.bin", "_meta/app.xdelta", "/dev/null",
                                 b"Failed to apply permissions from " + q("<tmp>/_meta/base.bin")
                                 + b' to "/dev/null"', patch_line=False),
    }


FAILURES = ["missing patch", "missing source", "missing both", "target is a folder",
            "folder is a file", "not VCDIFF", "secondary compression", "wrong source",
            "cut inside the header", "cut inside a window", "empty patch", "cut inside the magic",
            "source is a folder", "patch is a folder", "source over 2 GiB", "source of 4 GiB",
            "patch of 4 GiB"]
# Devices are only written to as the ordinary user, who cannot change their mode.
DEVICE_FAILURES = ["write fails", "close fails", "permissions fail"]


@pytest.mark.parametrize("user, name", [(user, name) for user in (None, NOBODY) for name in FAILURES]
                         + [(NOBODY, name) for name in DEVICE_FAILURES],
                         ids=lambda value: {None: "root", NOBODY: "nobody"}.get(value, value))
def test_failures(tmp_path, failing_cases, user, name):
    archive, failing, err = failing_cases[name]
    # One good entry goes first: its dot and the failing entry's dot are out
    # when the messages follow, and the line stays open.
    patches = [patch_entry("_meta/base.bin", "_meta/app.xdelta", "first.bin"), failing,
               patch_entry("_meta/base.bin", "_meta/app.xdelta", "never.bin")]
    # Every failure is found at once; none may leave the decoder spinning.
    result, out = install(tmp_path, archive, patches, user=user, timeout=30)
    assert result.status == 1
    assert result.out == (heading(TITLE, out / BUNDLE) + b"Extracting files" + b"." * len(archive)
                          + b"\nInstalling files..")
    assert normalised(result.err) == err.replace(b"<tmp>", str(out / "tmp-N").encode())
    assert listing(out) == []
