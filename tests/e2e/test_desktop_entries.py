"""Desktop entries: the bundle's top-level ".desktop" files copied into
/usr/share/applications after the install. Every run that could write there
sees a temporary directory mounted over it in a private mount namespace."""

import errno
import os

import pytest

from harness import Entry, install_output, pack, run_with_applications_dir, tree, zip_bytes

TITLE = "Desktop Test"
TOOL = b"[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n"
VIEWER = b"[Desktop Entry]\nType=Application\nName=Viewer\n"
APPLICATIONS = "/usr/share/applications"

# Only tool.desktop and viewer.desktop are desktop entries: the others have a
# different extension, none at all, or lie below the top of the bundle.
BUNDLE = [
    Entry("tool.desktop", TOOL, mode=0o100644),
    Entry("viewer.desktop", VIEWER, mode=0o100755),
    Entry("tool.DESKTOP", b"upper case", mode=0o100644),
    Entry("tool.desktop.bak", b"backup", mode=0o100644),
    Entry(".desktop", b"hidden", mode=0o100644),
    Entry("share/", mode=0o40755),
    Entry("share/inner.desktop", b"inner", mode=0o100644),
    Entry("Contents/", mode=0o40755),
    Entry("Contents/readme.txt", b"readme", mode=0o100644),
]


def packed(tmp_path, entries=BUNDLE, copy=True, **extra):
    """Packs an installer for entries, with "should_copy_desktop_files" set
    to copy (absent for None), and returns it with its destination and an
    empty applications directory to mount."""
    plugins = tmp_path / "plugins"
    config = {"title": TITLE, "install_path": str(plugins), "cuda_dirname": "Tool.bundle", **extra}
    if copy is not None:
        config["should_copy_desktop_files"] = copy
    installer = pack(tmp_path / "pack", config, zip_bytes(entries))
    applications = tmp_path / "applications"
    applications.mkdir()
    return installer, plugins / "Tool.bundle", applications


def test_top_level_desktop_files_are_copied_and_replace_existing_ones(tmp_path):
    installer, dest, applications = packed(tmp_path)
    (applications / "tool.desktop").write_bytes(b"old tool entry")
    (applications / "other.desktop").write_bytes(b"someone else's")
    result = run_with_applications_dir(installer, "--accept-license", applications=applications)
    assert (result.status, result.out, result.err) == (
        0, install_output(TITLE, dest, len(BUNDLE)), b"")
    assert tree(applications) == {"tool.desktop": TOOL, "viewer.desktop": VIEWER,
                                      "other.desktop": b"someone else's"}
    assert (dest / "tool.desktop").read_bytes() == TOOL


def test_verbose_run_names_each_copied_entry_in_listing_order(tmp_path):
    installer, dest, applications = packed(tmp_path)
    result = run_with_applications_dir(installer, "--accept-license", "--verbose",
                                       applications=applications)
    assert (result.status, result.err) == (0, b"")
    success = f'{TITLE} has been installed into "{dest}"\n\n'.encode()
    listed = [name for name in os.listdir(dest) if name in ("tool.desktop", "viewer.desktop")]
    assert result.out.endswith(success + b"".join(
        f'Installed desktop file "{name}" to "{APPLICATIONS}"\n'.encode() for name in listed))
    assert tree(applications) == {"tool.desktop": TOOL, "viewer.desktop": VIEWER}


def test_missing_applications_directory_is_a_warning_on_standard_output(tmp_path):
    installer, dest, _ = packed(tmp_path)
    result = run_with_applications_dir(installer, "--accept-license", applications=None)
    assert (result.status, result.out, result.err) == (
        0,
        install_output(TITLE, dest, len(BUNDLE)) +
        b'Warning: Applications directory "/usr/share/applications" does not exist.'
        b' Skipping desktop file installation.\n',
        b"")
    assert (dest / "tool.desktop").read_bytes() == TOOL


@pytest.mark.parametrize("copy", [None, False])
def test_switched_off_copies_nothing_and_says_nothing(tmp_path, copy):
    installer, dest, applications = packed(tmp_path, copy=copy)
    for mounted in (applications, None):
        result = run_with_applications_dir(installer, "--accept-license", applications=mounted)
        assert (result.status, result.out, result.err) == (
            0, install_output(TITLE, dest, len(BUNDLE)), b"")
    assert tree(applications) == {}


def test_extract_to_copies_nothing_and_says_nothing(tmp_path):
    installer, _, applications = packed(tmp_path)
    for mounted in (applications, None):
        target = tmp_path / f"extracted-{mounted is None}"
        result = run_with_applications_dir(installer, "--accept-license", "--extract-to", target,
                                           applications=mounted)
        assert (result.status, result.out, result.err) == (
            0, install_output(TITLE, target / "Tool.bundle", len(BUNDLE)), b"")
        assert (target / "Tool.bundle" / "tool.desktop").read_bytes() == TOOL
    assert tree(applications) == {}


def test_failed_copy_ends_the_run_with_the_bundle_installed(tmp_path):
    # A directory named like a desktop entry is taken for one, and copy_file
    # refuses it. The container step after it does not run.
    entries = [Entry("x.desktop/", mode=0o40755), Entry("x.desktop/inside", b"i", mode=0o100644),
               Entry("Contents/readme.txt", b"readme", mode=0o100644)]
    container = tmp_path / "container"
    installer, dest, applications = packed(tmp_path, entries,
                                           create_halvorine_container_path=str(container))
    result = run_with_applications_dir(installer, "--accept-license", applications=applications)
    assert (result.status, result.out, result.err) == (
        1,
        install_output(TITLE, dest, len(entries)),
        f'Failed to copy "{dest}/x.desktop" to "{APPLICATIONS}/x.desktop": '
        f'{os.strerror(errno.EINVAL)}\n'.encode())
    assert (dest / "Contents" / "readme.txt").read_bytes() == b"readme"
    assert tree(applications) == {}
    assert not container.exists()
