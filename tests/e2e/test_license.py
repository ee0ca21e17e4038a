"""The licence step of a real packed installer on a terminal: the licence in
the pager, then the question; only the first answer lets the run go on. Every
run extracts into a temporary directory with --extract-to, as root or as an
ordinary user, so no system path is touched."""

import subprocess

import pytest

from harness import NOBODY, Entry, hiding, listing, open_to, pack, run, zip_bytes
from terminal import LICENCE_CHOICES, LICENCE_QUESTION, PAGER_HINT, Terminal, banner, licence_header

BANNER = banner("T")
HEADER = licence_header("T")
QUESTION = BANNER + LICENCE_QUESTION + ["    " + choice for choice in LICENCE_CHOICES]
LICENSE = "".join(f"Licence line {number}\n" for number in range(1, 41))
ARCHIVE = zip_bytes(["Contents/", Entry("Contents/readme.txt", b"read me\n", mode=0o100644)])
# The first thing on the terminal: the title line and the build line.
START = b"T Installer\r\nInstalling CUDA version to "


def installer(tmp_path, license=LICENSE):
    return pack(tmp_path / "pack", {"title": "T", "cuda_dirname": "Tool.bundle", "license": license},
                ARCHIVE)


def extract_to(tmp_path):
    """A path that the nobody user may create, inside tmp_path."""
    return open_to(tmp_path / "target") / "out"


def licence_run(tmp_path, license=LICENSE, user=NOBODY, **terminal):
    """The installer on a terminal, extracting into tmp_path/target/out."""
    return Terminal([installer(tmp_path, license), "--extract-to", extract_to(tmp_path)], user=user,
                    **terminal)


def pager_shows(lines, status):
    def check(term):
        texts = term.texts()
        return (texts[:6] == HEADER and texts[6:6 + len(lines)] == lines and
                texts[23] == status + PAGER_HINT)
    return check


def question_shown(term):
    return term.texts()[:9] == QUESTION and term.cell(6, 4).bg == "blue"


@pytest.mark.parametrize("user", [0, NOBODY], ids=["root", "nobody"])
def test_accepting_lets_the_run_go_on(tmp_path, user):
    with licence_run(tmp_path, user=user) as term:
        term.wait_for(pager_shows([f"    Licence line {n}" for n in range(1, 18)], "1/40"))
        assert term.output.startswith(START)
        term.send("KEY_END")
        term.wait_for(pager_shows([f"    Licence line {n}" for n in range(24, 41)], "24/40"))
        term.send("q")
        term.wait_for(question_shown)
        term.send("\r")
        assert term.wait_exit() == 0
        assert term.after_dialogs().startswith(b"Extracting files")
        assert term.in_ordinary_mode()
    bundle = tmp_path / "target" / "out" / "Tool.bundle"
    assert (bundle / "Contents" / "readme.txt").read_bytes() == b"read me\n"


@pytest.mark.parametrize("keys", [["j"], ["KEY_END"], ["j", "j", "j"]],
                         ids=["declined", "exit installer", "declined past the end"])
def test_anything_but_acceptance_ends_the_run(tmp_path, keys):
    with licence_run(tmp_path, stderr=subprocess.PIPE) as term:
        term.wait_for("1/40")
        term.send("\n")
        term.wait_for(question_shown)
        term.send(*keys, "\r")
        assert term.wait_exit() == 1
        assert (term.after_dialogs(), term.err) == (b"", b"")
        assert term.in_ordinary_mode()
    assert listing(tmp_path / "target") == []


@pytest.mark.parametrize("license, lines, status", [
    ("a\n\nb", ["    a", "", "    b", ""], "1/3"),
    ("a\n\nb\n", ["    a", "", "    b", ""], "1/3"),
    ("one\r\ntwo\r\n", ["    one", "    two", ""], "1/2"),
    ("no final line feed", ["    no final line feed", ""], "1/1"),
    ("\n", ["", ""], "1/1"),
    ("", [""] * 17, "1/0"),
], ids=["blank line", "final line feed", "CR LF", "no final line feed", "one empty line", "empty"])
def test_licence_lines(tmp_path, license, lines, status):
    with licence_run(tmp_path, license) as term:
        term.wait_for(pager_shows(lines, status))
        term.send("KEY_ENTER")
        term.wait_for(question_shown)
        term.send("KEY_END", "\r")
        assert term.wait_exit() == 1


def test_terminal_without_colours_shows_the_licence_then_fails(tmp_path):
    with licence_run(tmp_path, term="vt100", stderr=subprocess.PIPE) as term:
        term.wait_for(pager_shows(["    Licence line 1"], "1/40"))
        term.send("q")
        assert term.wait_exit() == 1
        assert term.err == b"The viewer requires terminal color support\n"
        assert term.in_ordinary_mode()
    assert listing(tmp_path / "target") == []


@pytest.mark.parametrize("env, stdin, message", [
    ({"TERM": "no-such-terminal"}, None, b"Error opening terminal: no-such-terminal.\n"),
    ({}, subprocess.DEVNULL, b"The terminal input was closed\n"),
], ids=["unknown terminal", "closed input"])
def test_licence_that_cannot_be_shown_ends_the_run(tmp_path, env, stdin, message):
    with licence_run(tmp_path, env=env, stdin=stdin, stderr=subprocess.PIPE) as term:
        assert term.wait_exit() == 1
        assert term.err == message
        assert term.in_ordinary_mode()
    assert listing(tmp_path / "target") == []


def test_system_without_the_locale_shows_no_licence(tmp_path):
    target = extract_to(tmp_path)
    command = [*hiding("/usr/lib/locale"), installer(tmp_path), "--extract-to", target]
    with Terminal(command, stderr=subprocess.PIPE) as term:
        assert term.wait_exit() == 1
        assert term.output == START + b'"%s/Tool.bundle"\r\n' % bytes(target)
        assert term.err == b"The viewer requires the C.UTF-8 locale\n"
        assert term.in_ordinary_mode()
    assert listing(tmp_path / "target") == []


@pytest.mark.parametrize("user", [0, NOBODY], ids=["root", "nobody"])
def test_accept_license_option_needs_no_terminal(tmp_path, user):
    result = run(installer(tmp_path), "--accept-license", "--extract-to", extract_to(tmp_path),
                 user=user, env={"TERM": "no-such-terminal"})
    assert result.status == 0, result.err
    assert result.out.startswith(b"T Installer\nInstalling CUDA version to ")
    assert b"Licen" not in result.out + result.err
    assert (tmp_path / "target" / "out" / "Tool.bundle" / "Contents" / "readme.txt").exists()


def test_full_interactive_installation(tmp_path):
    """Both builds offered and nothing given on the command line: the build
    menu, the licence pager and the question, then the installation."""
    install_path = tmp_path / "plugins"
    config = {"title": "T", "install_path": str(install_path), "license": LICENSE,
              "cuda_dirname": "Tool-cuda.bundle", "opencl_dirname": "Tool-opencl.bundle"}
    packed = pack(tmp_path / "pack", config, ARCHIVE)
    with Terminal([packed]) as term:
        # The menu's last row is drawn after the rest of it.
        term.wait_for("Exit installer")
        assert term.texts()[:4] == BANNER
        assert "    Install OpenCL plugin version" in term.texts()
        term.send("j", "\r")
        term.wait_for(pager_shows(["    Licence line 1"], "1/40"))
        term.send("q")
        term.wait_for(question_shown)
        term.send("\r")
        assert term.wait_exit() == 0
        assert term.in_ordinary_mode()
        dest = install_path / "Tool-opencl.bundle"
        assert term.after_dialogs() == (
            b'Extracting files..\r\nInstalling files\r\nT has been installed into "%s"\r\n\r\n'
            % bytes(dest))
        assert b'T Installer\r\n' in term.output
        assert b'Installing OpenCL version to "%s"\r\n' % bytes(dest) in term.output
    assert (dest / "Contents" / "readme.txt").read_bytes() == b"read me\n"
    assert listing(install_path) == ["Tool-opencl.bundle"]
