"""The configuration document as a packed installer reads it: reports of an
unparsable text (the run goes on), type errors of a wrongly shaped document
(the run ends with status 1), and the values that reach the usage text and
the build choice. --dump-config ends a run right after the reading, so it
shows what the reading alone writes."""

import json

import pytest

from harness import NO_CUDA, NO_OPENCL, NOBODY, open_to, pack, run

PARSE_ERROR = b"Invalid JSON: [json.exception.parse_error.101] parse error at "
INVALID_PATCH = b"Invalid patch entry: all fields are required\n"
INVALID_RM = b"Invalid rm entry: all fields are required\n"


def type_error(number, text):
    return f"[json.exception.type_error.{number}] {text}\n".encode()


def text_of(config):
    return config if isinstance(config, bytes) else json.dumps(config).encode()


@pytest.mark.parametrize("text, err", [
    (b"", PARSE_ERROR + b"line 1, column 1: syntax error while parsing value - unexpected end "
          b"of input; expected '[', '{', or a literal\n"),
    (b"{}", b""),
    (b'{"title": "T"} \t\r\n\n', b""),
    (b'{"title": "T"}\nx', PARSE_ERROR + b"line 2, column 1: syntax error while parsing value - "
                                         b"invalid literal; last read: '\"T\"}<U+000A>x'; "
                                         b"expected end of input\n"),
    (b'{"title": "T"} {}', PARSE_ERROR + b"line 1, column 16: syntax error while parsing value - "
                                         b"unexpected '{'; expected end of input\n"),
    (b'{"title": "T"} // note', PARSE_ERROR + b"line 1, column 16: syntax error while parsing "
                                              b"value - invalid literal; last read: '\"T\"} /'; "
                                              b"expected end of input\n"),
    (b'{"title": /* note */ "T"}', PARSE_ERROR + b"line 1, column 11: syntax error while parsing "
                                                 b"value - invalid literal; last read: "
                                                 b"'\"title\": /'\n"),
    (b'\xef\xbb\xbf{"title": "T"}', b""),
    (b'\xef\xbb{"title": "T"}', PARSE_ERROR + b"line 1, column 3: syntax error while parsing "
                                              b"value - invalid BOM; must be 0xEF 0xBB 0xBF if "
                                              b"given; last read: '\xef\xbb{'\n"),
    (b'{"title": "T"', PARSE_ERROR + b"line 1, column 14: syntax error while parsing object - "
                                     b"unexpected end of input; expected '}'\n"),
])
def test_an_unparsable_text_is_reported_and_the_run_goes_on(tmp_path, text, err):
    installer = pack(tmp_path, text)
    result = run(installer, "--dump-config")
    assert (result.status, result.out, result.err) == (0, text + b"\n", err)


@pytest.mark.parametrize("text, err", [
    (b"[]", type_error(306, "cannot use value() with array")),
    (b"null", type_error(306, "cannot use value() with null")),
    (b'"text"', type_error(306, "cannot use value() with string")),
    (b"1.5", type_error(306, "cannot use value() with number")),
    (b"true", type_error(306, "cannot use value() with boolean")),
    (b'{"title": null}', type_error(302, "type must be string, but is null")),
    (b'{"install_path": 7}', type_error(302, "type must be string, but is number")),
    (b'{"create_halvorine_container_path": {}}', type_error(302, "type must be string, but is object")),
    (b'{"should_copy_desktop_files": "true"}', type_error(302, "type must be boolean, but is string")),
    (b'{"should_copy_desktop_files": 1}', type_error(302, "type must be boolean, but is number")),
    (b'{"should_copy_desktop_files": null}', type_error(302, "type must be boolean, but is null")),
    (b'{"license": ["a"]}', type_error(302, "type must be string, but is array")),
    (b'{"cuda_dirname": null}', type_error(302, "type must be string, but is null")),
    (b'{"opencl_dirname": false}', type_error(302, "type must be string, but is boolean")),
    (b'{"install_path": 1, "title": []}', type_error(302, "type must be string, but is array")),
    (b'{"opencl_dirname": 1, "should_copy_desktop_files": {}}',
     type_error(302, "type must be boolean, but is object")),
    (b'{"patches": "all"}', type_error(306, "cannot use value() with string")),
    (b'{"rm": [null]}', type_error(306, "cannot use value() with null")),
    (b'{"patches": {"b": 2, "a": {"gpu": "g", "fromFile": "f", "patchFile": "p", '
     b'"relativeDestinationPath": "d"}}}', type_error(306, "cannot use value() with number")),
    (b'{"patches": [{"gpu": "g", "fromFile": null}]}', type_error(302, "type must be string, but is null")),
    (b'{"rm": [{"path": 5}]}', type_error(302, "type must be string, but is number")),
    # A number the library cannot hold is its own out_of_range error, which
    # ends the run like a type error.
    (b'{"unused": 1e400}', b"[json.exception.out_of_range.406] number overflow parsing '1e400'\n"),
])
def test_a_wrongly_shaped_document_ends_the_run(tmp_path, text, err):
    installer = pack(tmp_path, text)
    for args in (["--dump-config"], ["--help"], ["--cuda"]):
        result = run(installer, *args)
        assert (result.status, result.out, result.err) == (1, b"", err)


def test_deep_nesting_is_a_type_error_not_a_crash(tmp_path):
    deep = b"[" * 100000 + b"]" * 100000
    for text in (deep, b'{"rm": ' + deep + b"}"):
        result = run(pack(tmp_path, text), "--dump-config")
        assert (result.status, result.out, result.err) == (
            1, b"", type_error(306, "cannot use value() with array"))
    result = run(pack(tmp_path, b'{"title": "T", "x": ' + deep + b"}"), "--help")
    assert (result.status, result.out.split(b"\n")[0]) == (0, b"T Installer")


@pytest.mark.parametrize("config, err", [
    ({"patches": [], "rm": None}, b""),
    ({"patches": None, "rm": {}}, b""),
    ({"patches": {"b": {"gpu": "cuda", "fromFile": "f", "patchFile": "p",
                        "relativeDestinationPath": "d"}}}, b""),
    ({"patches": [{"gpu": "cuda", "fromFile": "f", "patchFile": "p"}],
      "rm": [{"gpu": "cuda"}]}, INVALID_PATCH),
    ({"patches": [{"gpu": "", "fromFile": "f", "patchFile": "p", "relativeDestinationPath": "d"},
                  "never read"]}, INVALID_PATCH),
    ({"rm": [{"gpu": "cuda", "path": "/a"}, {"gpu": "cuda", "Path": "/b"}, 1]}, INVALID_RM),
    ({"rm": [{"path": "/a"}]}, INVALID_RM),
])
def test_an_incomplete_entry_is_reported_once_and_the_run_goes_on(tmp_path, config, err):
    installer = pack(tmp_path, config)
    result = run(installer, "--dump-config")
    assert (result.status, result.out, result.err) == (0, text_of(config) + b"\n", err)


@pytest.mark.parametrize("text, heading, path", [
    (b"{}", b" Installer", b'""'),
    (b'{"title": "Tool", "install_path": "/opt/ofx"}', b"Tool Installer", b'"/opt/ofx"'),
    (b'\xef\xbb\xbf{"title": "Tool"}', b"Tool Installer", b'""'),
    (b'{"title": 1, "title": "Last", "install_path": "/a", "install_path": "/b"}',
     b"Last Installer", b'"/b"'),
    (b'{"Title": "X", "INSTALL_PATH": "/x", "title ": 2, "other": null}', b" Installer", b'""'),
    (b'{"title": "\\u00e9\\ud83d\\ude00 \\"q\\"", "install_path": "/opt/\\u00e9 \\"x\\\\"}',
     '\u00e9\U0001F600 "q" Installer'.encode(), '"/opt/\u00e9 \\"x\\\\"'.encode()),
    (b'{"title": "A\\tB", "install_path": "rel/../p/"}', b"A\tB Installer", b'"rel/../p/"'),
    (b'{"title": "T"} trailing', b" Installer", b'""'),
])
def test_title_and_install_path_reach_the_usage(tmp_path, text, heading, path):
    lines = run(pack(tmp_path, text), "--help").out.split(b"\n")
    assert lines[0] == heading
    assert lines[6] == b"                         into the default location " + path


def test_escaped_line_feeds_reach_the_title_unchanged(tmp_path):
    result = run(pack(tmp_path, {"title": "One\nTwo", "cuda_dirname": ""}), "--cuda")
    assert (result.status, result.out, result.err) == (1, b"One\nTwo Installer\n", NO_CUDA)


# Each build directory exists under the --extract-to path, so a build that is
# available is announced and then refused as already there: the run ends
# before anything is written.
@pytest.mark.parametrize("text, cuda, opencl", [
    (b"{}", False, False),
    (b'{"cuda_dirname": "", "opencl_dirname": ""}', False, False),
    (b'{"cuda_dirname": "C"}', True, False),
    (b'{"opencl_dirname": "O"}', False, True),
    (b'{"cuda_dirname": "C", "opencl_dirname": "O"}', True, True),
    (b'{"cuda_dirname": "C", "opencl_dirname": "O"} x', False, False),
])
def test_a_build_is_available_exactly_when_its_name_is_not_empty(tmp_path, text, cuda, opencl):
    installer = pack(tmp_path / "packed", text)
    target = open_to(tmp_path / "target")
    (target / "C").mkdir()
    (target / "O").mkdir()
    report = PARSE_ERROR if text.endswith(b"x") else b""
    for option, available, name, refusal in (("--cuda", cuda, "CUDA", NO_CUDA),
                                             ("--opencl", opencl, "OpenCL", NO_OPENCL)):
        result = run(installer, option, "--extract-to", target, user=NOBODY)
        assert result.status == 1
        assert result.err.startswith(report)
        if available:
            destination = f'"{target}/{name[0]}"'
            assert result.out == f" Installer\nInstalling {name} version to {destination}\n".encode()
            assert result.err[len(report):] == \
                f"Another version is already installed in {destination}\n".encode()
        else:
            assert result.out == b" Installer\n"
            assert result.err.endswith(refusal)
