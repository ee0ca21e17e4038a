"""Who may write to what a run creates. A run by root leaves nothing that
group or others may write, whatever the caller's file-creation mask and the
modes stored in the archive or carried by a patch's base file: not the
bundle, not the install path's new parents, not a desktop entry. The
container directory alone stays writable by all, and a stricter mask stays as
it is. A run by another user keeps its own mask and the stored modes."""

import os
import stat
import subprocess

import pytest

from harness import (NOBODY, Entry, install_output, open_to, pack, run, run_with_applications_dir,
                     tree, under_umask, zip_bytes)

BUNDLE = "Tool.bundle"
BUILT = b"built from nothing\n"
DESKTOP = b"[Desktop Entry]\nType=Application\nName=Tool\n"
# The symbolic link, stored the way zip -y stores one, becomes a regular
# file holding the link's text.
ENTRIES = [
    Entry("Contents/", mode=0o40777),
    Entry("Contents/lib/tool.so", b"tool", mode=0o100777),
    Entry("Contents/lib/link.so", b"tool.so", mode=0o120777),
    Entry("Contents/helper", b"helper", mode=0o107777),
    Entry("Contents/readme.txt", b"readme", mode=0o100666),
    Entry("tool.desktop", DESKTOP, mode=0o100666),
    Entry("_meta/base.bin", b"", mode=0o100777),
]
# /dev/null, a base file from outside the archive, is writable by everyone.
PATCHES = [("_meta/base.bin", "Contents/lib/app.so"), ("/dev/null", "Contents/blank.txt")]


def packed(tmp_path, install_path, **extra):
    """Packs an installer of ENTRIES whose patches both build BUILT."""
    patch = subprocess.run(["xdelta3", "-e", "-S", "none", "-c", "-s", "/dev/null"], input=BUILT,
                           stdout=subprocess.PIPE, check=True).stdout
    config = {"title": "T", "install_path": str(install_path), "cuda_dirname": BUNDLE,
              "patches": [{"gpu": "any", "fromFile": source, "patchFile": "_meta/nothing.xdelta",
                           "relativeDestinationPath": target} for source, target in PATCHES],
              **extra}
    return pack(tmp_path / "pack", config,
                zip_bytes(ENTRIES + [Entry("_meta/nothing.xdelta", patch, mode=0o100666)]))


def installed(dest):
    """Standard output of an installation of ENTRIES into dest, up to the
    empty line after its success line."""
    return install_output("T", dest, len(ENTRIES) + 1, applied=len(PATCHES))


def modes(root):
    """Every path under root, relative, with its permission, set-ID and
    sticky bits."""
    return {path: mode for path, (mode, _) in tree(root, modes=True).items()}


def bundle(folder, created, stored, from_outside):
    """The installed bundle's modes: folders and files made under the mask,
    files that take their stored execute mode (the built app.so takes that of
    its base), and the file built from /dev/null."""
    return {
        "Contents/": folder, "Contents/lib/": folder,
        "Contents/lib/tool.so": stored, "Contents/lib/link.so": stored,
        "Contents/helper": 0o7000 | stored, "Contents/lib/app.so": stored,
        "Contents/readme.txt": created, "tool.desktop": created,
        "Contents/blank.txt": from_outside,
    }


@pytest.mark.parametrize("mask, folder, created", [
    pytest.param(0o000, 0o755, 0o644, id="umask 000"),
    # Stored execute modes still apply under a stricter mask.
    pytest.param(0o077, 0o700, 0o600, id="umask 077"),
])
def test_a_root_run_leaves_nothing_writable_by_others(tmp_path, mask, folder, created):
    install_path = tmp_path / "new/parents/opt"
    container = tmp_path / "home/container"
    installer = packed(tmp_path, install_path, should_copy_desktop_files=True,
                       create_halvorine_container_path=str(container))
    applications = tmp_path / "applications"
    applications.mkdir()
    (applications / "tool.desktop").write_bytes(b"an older entry")
    os.chmod(applications / "tool.desktop", 0o666)

    result = run_with_applications_dir(*under_umask(mask), installer, "--accept-license",
                                       applications=applications, env={"SUDO_USER": "daemon"})
    dest = install_path / BUNDLE
    assert (result.status, result.err) == (0, b"")
    assert result.out == installed(dest) + (f'Halvorine container has been created at '
                                            f'"{container}" and is owned by \'daemon\'.\n').encode()
    assert (dest / "Contents/blank.txt").read_bytes() == BUILT
    assert (dest / "Contents/lib/link.so").read_bytes() == b"tool.so"
    assert modes(dest) == bundle(folder, created, 0o755, 0o644)
    for new in (tmp_path / "new", tmp_path / "new/parents", install_path, dest, container.parent):
        assert stat.S_IMODE(new.stat().st_mode) == folder, new
    assert modes(applications) == {"tool.desktop": created}
    assert (applications / "tool.desktop").read_bytes() == DESKTOP
    # The container is the user's.
    assert stat.S_IMODE(container.stat().st_mode) == 0o777


def test_another_user_keeps_its_mask_and_the_stored_modes(tmp_path):
    target = open_to(tmp_path / "target")
    installer = packed(tmp_path, "/nonexistent")
    result = run(*under_umask(0o000), installer, "--accept-license", "--extract-to", target,
                 user=NOBODY)
    assert (result.status, result.out, result.err) == (0, installed(target / BUNDLE), b"")
    assert stat.S_IMODE((target / BUNDLE).stat().st_mode) == 0o777
    assert modes(target / BUNDLE) == bundle(0o777, 0o666, 0o777, 0o666)
