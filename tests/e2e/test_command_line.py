"""The command line: the usage text, every form of the options, the dump, the
root check and the title line. A configuration that offers no build, run
with --cuda, ends right after the title line, which shows how far a run got
without installing anything."""

import pytest

from harness import NO_CUDA, NO_OPENCL, NOBODY, expect, open_to, pack, run, run_wrapped

TITLE = "Varnelle Tool"
INSTALL_PATH = "/opt/plug ins/\"OFX\"\\Plugins"
CONFIG = {"title": TITLE, "install_path": INSTALL_PATH, "cuda_dirname": ""}
TITLE_LINE = (TITLE + " Installer\n").encode()


def usage(program, title=TITLE, quoted_path='"/opt/plug ins/\\"OFX\\"\\\\Plugins"'):
    return (f"{title} Installer\n"
            "\n"
            f"Usage: {program} [options]\n"
            "  --cuda                 Install CUDA version\n"
            "  --opencl               Install OpenCL version\n"
            "  --extract-to <path>    Extract files to <path> instead of installing\n"
            f"                         into the default location {quoted_path}\n"
            "                         (requires --accept-license and --cuda or --opencl)\n"
            "                         (Will not uninstall other versions)\n"
            "  --accept-license       Accept the license\n"
            "  --verbose              Enable verbose output\n"
            "  --help, -h             Show this help\n").encode()


@pytest.fixture(scope="module")
def installer(tmp_path_factory):
    return pack(tmp_path_factory.mktemp("cli"), CONFIG)


@pytest.mark.parametrize("args", [
    ["--help"], ["-h"], ["--he"], ["--h"], ["-vh"], ["-ch", "-d"], ["word", "--help"],
    ["--cuda", "--opencl", "--verbose", "--accept-license", "--help"],
    ["--help", "--extract-to=/elsewhere"], ["--help", "--bogus"],
    ["--dump-config", "--help"], ["--help", "--dump-config"],
])
def test_help_prints_the_usage_with_the_configured_path(installer, args):
    expect(run(installer, *args), out=usage(installer), status=0)


def test_usage_shows_the_program_name_as_given(installer):
    expect(run("./packed-installer", "-h", cwd=installer.parent),
           out=usage("./packed-installer"), status=0)


@pytest.mark.parametrize("args, path", [
    (["--extract-to=/x/y", "--help"], '"/x/y"'),
    (["--extract-to", "rel dir", "--help"], '"rel dir"'),
    (["--ex=a\"b", "-h"], '"a\\"b"'),
    (["-e/one", "-e", "/two", "-h"], '"/two"'),
    (["-ae/attached", "-h"], '"/attached"'),
    (["--extract-to=", "--help"], '""'),
    (["--extract-to", "", "--help"], '""'),
    (["-e", "--help", "-h"], '"--help"'),
])
def test_extract_to_before_help_shows_in_the_usage(installer, args, path):
    expect(run(installer, *args), out=usage(installer, quoted_path=path), status=0)


@pytest.mark.parametrize("args, diagnostic", [
    (["-d"], "invalid option -- 'd'"),
    (["--bogus"], "unrecognized option '--bogus'"),
    (["--dump-config", "--bogus"], "unrecognized option '--bogus'"),
    (["-x", "--dump-config"], "invalid option -- 'x'"),
    (["--Cuda"], "unrecognized option '--Cuda'"),
    (["--cuda=yes"], "option '--cuda' doesn't allow an argument"),
    (["--dump-config=1"], "option '--dump-config' doesn't allow an argument"),
    (["--extract-to"], "option '--extract-to' requires an argument"),
    (["--cuda", "--extract-to"], "option '--extract-to' requires an argument"),
    (["-e"], "option requires an argument -- 'e'"),
    (["-ve"], "option requires an argument -- 'e'"),
])
def test_a_bad_option_prints_the_diagnostic_then_the_usage(installer, args, diagnostic):
    expect(run(installer, *args), out=usage(installer),
           err=f"{installer}: {diagnostic}\n".encode())


def test_a_bad_option_after_extract_to_shows_the_new_path(installer):
    expect(run(installer, "--extract-to", "/new", "--nope"),
           out=usage(installer, quoted_path='"/new"'),
           err=f"{installer}: unrecognized option '--nope'\n".encode())


@pytest.mark.parametrize("text", [
    b'{"title": "Dump"}',
    b'{"title":\t"Dump",\r\n "x": [1, 2]}\n\n',
    b"not json at all",
    b"",
    b'\x00\xff{"title": "T"}',
])
@pytest.mark.parametrize("args", [
    ["--dump-config"], ["--dump"], ["--d"], ["word", "--dump-config", "word"],
    ["--cuda", "--opencl", "--dump-config", "--extract-to=/x"],
])
def test_dump_prints_the_text_as_packed_without_root(tmp_path, text, args):
    installer = pack(tmp_path, text)
    open_to(tmp_path)
    result = run(installer, *args, user=NOBODY)
    assert (result.status, result.out) == (0, text + b"\n")
    if text.startswith(b'{"title'):
        assert result.err == b""
    else:
        assert result.err.startswith(b"Invalid JSON: [json.exception.parse_error.101] ")


def test_the_root_check_refuses_an_ordinary_user(installer):
    expect(run(installer, "--cuda", user=NOBODY),
           err=b"This installer must be run as root to install to the default location.\n")
    expect(run(installer, user=NOBODY),
           err=b"This installer must be run as root to install to the default location.\n")


def test_the_root_check_refuses_an_effective_user_other_than_root(installer):
    # The real user stays root.
    expect(run_wrapped(["setpriv", f"--euid={NOBODY}", "--"], installer, "--cuda"),
           err=b"This installer must be run as root to install to the default location.\n")


@pytest.mark.parametrize("args, err", [
    (["--cuda"], NO_CUDA),
    (["-c"], NO_CUDA),
    (["--c"], NO_CUDA),
    (["--opencl"], NO_OPENCL),
    (["-vaco"], NO_CUDA),
    (["-ova"], NO_OPENCL),
    (["word", "--opencl", "other", "-v"], NO_OPENCL),
    (["--opencl", "--", "--cuda"], NO_OPENCL),
    (["--cuda", "--cuda"], NO_CUDA),
])
def test_root_passes_and_sees_the_title_line(installer, args, err):
    expect(run(installer, *args), out=TITLE_LINE, err=err)


def test_extract_to_passes_the_root_check_for_an_ordinary_user(installer, tmp_path):
    open_to(tmp_path)
    expect(run(installer, "--extract-to", tmp_path, "--cuda", user=NOBODY), out=TITLE_LINE,
           err=NO_CUDA)


def test_the_last_extract_to_becomes_the_install_path(tmp_path):
    installer = pack(tmp_path / "packed", {"title": "T", "install_path": "/nonexistent",
                                           "cuda_dirname": "Tool.bundle"})
    (tmp_path / "second" / "Tool.bundle").mkdir(parents=True)
    open_to(tmp_path / "second")
    destination = f'"{tmp_path}/second/Tool.bundle"'
    expect(run(installer, f"--extract-to={tmp_path}/first", "-e", tmp_path / "second",
               "--accept-license", user=NOBODY),
           out=f"T Installer\nInstalling CUDA version to {destination}\n".encode(),
           err=f"Another version is already installed in {destination}\n".encode())


def test_an_empty_title_gives_a_bare_heading(tmp_path):
    installer = pack(tmp_path, {"install_path": "/p"})
    expect(run(installer, "-h"), out=usage(installer, title="", quoted_path='"/p"'), status=0)
    expect(run(installer, "--cuda"), out=b" Installer\n", err=NO_CUDA)
