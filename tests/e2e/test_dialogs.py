"""The choice menu and the text pager on a real terminal: the test driver
shows them on a pseudo-terminal of a fixed size, and each case checks the
screen cell by cell, the keys, the result, and that the terminal is back in
its ordinary mode afterwards."""

import subprocess

import pytest

from harness import BUILD_DIR, hiding
from terminal import (LICENCE_CHOICES, LICENCE_QUESTION, PAGER_HINT, RULE, Terminal, banner,
                      licence_header)

DRIVER = BUILD_DIR / "tests" / "dialog_driver"
BANNER = banner("Tool")
GPU_BODY = ["Two builds of the plug-in are available.", "", "CUDA runs on NVIDIA cards,",
            "OpenCL on every other card.", "", "Which one do you want to install?"]
GPU_CHOICES = ["CUDA", "OpenCL", "Exit installer"]
HEADER = licence_header("Tool")
TEXT = [f"Line {number}" for number in range(1, 288)]


def menu(title, body, choices, times=1, **terminal):
    return Terminal([DRIVER, "select", "--times", str(times), *title, "--", *body, "--", *choices],
                    **terminal)


def pager(header, text, **terminal):
    return Terminal([DRIVER, "view", *header, "--", *text], **terminal)


def example_lines(dialog):
    """The arguments of the GPU build menu, or of the licence-sized pager."""
    return (BANNER, GPU_BODY, GPU_CHOICES) if dialog is menu else (HEADER, TEXT)


def drawn(term):
    """The dialog has entered curses mode and drawn its first row."""
    return term.screen.saved_screen is not None and term.text(0) != ""


def finish(term, keys, status=0):
    """Types keys, waits for the end and returns what the driver printed."""
    term.send(*keys)
    assert term.wait_exit() == status
    assert term.in_ordinary_mode()
    return term.after_dialogs()


# The highlight: bold, yellow on blue. pyte names ANSI colour 33 "brown".
HIGHLIGHT = (True, "brown", "blue")
PLAIN = (False, "default", "default")


def entry_rows(screen, first_row):
    """Each row from first_row down as (text, highlighted): True when exactly
    the entry's text is lit, False when the row is plain, None otherwise (as
    while the screen is being redrawn)."""
    rows = []
    for row, text in enumerate(screen.texts()[first_row:], first_row):
        styles = [(cell.bold, cell.fg, cell.bg) for cell in
                  (screen.cell(row, column) for column in range(screen.columns))]
        if all(style == PLAIN for style in styles):
            rows.append((text, False))
        elif [style == HIGHLIGHT for style in styles] == [4 <= column < len(text)
                                                          for column in range(len(styles))]:
            rows.append((text, True))
        else:
            rows.append((text, None))
    return rows


def entries(*texts, selected, rows):
    """Expected entry rows: texts from column 4, then blank rows up to rows."""
    lines = [("    " + text, index == selected) for index, text in enumerate(texts)]
    return lines + [("", False)] * (rows - len(lines))


def blocks_drawn(screen, title, body):
    """The title stands bold and the body plain from the top row."""
    return all(screen.text(row) == line and
               all(screen.cell(row, column).bold == (row < len(title)) for column in range(len(line)))
               for row, line in enumerate(title + body))


# The menu

def test_gpu_menu_scrolls_to_keep_the_selection_in_view():
    with menu(BANNER, GPU_BODY, GPU_CHOICES, rows=12) as term:
        term.wait_for(lambda t: blocks_drawn(t, BANNER, GPU_BODY) and
                      entry_rows(t, 10) == entries("CUDA", "OpenCL", selected=0, rows=2))
        steps = [
            ("KEY_DOWN", entries("CUDA", "OpenCL", selected=1, rows=2)),
            ("KEY_DOWN", entries("OpenCL", "Exit installer", selected=1, rows=2)),
            ("KEY_UP", entries("OpenCL", "Exit installer", selected=0, rows=2)),
            ("KEY_UP", entries("CUDA", "OpenCL", selected=0, rows=2)),
        ]
        for key, expected in steps:
            term.send(key)
            term.wait_for(lambda t: entry_rows(t, 10) == expected)
        assert finish(term, ["\r"]) == b"0\r\n"


def test_licence_question_layout():
    body, choices = LICENCE_QUESTION, LICENCE_CHOICES
    with menu(BANNER, body, choices) as term:
        term.wait_for(lambda t: blocks_drawn(t, BANNER, body) and
                      entry_rows(t, 6) == entries(*choices, selected=0, rows=18))
        term.send("j")
        term.wait_for(lambda t: entry_rows(t, 6) == entries(*choices, selected=1, rows=18))
        assert finish(term, ["\r"]) == b"1\r\n"


@pytest.mark.parametrize("keys, index", [
    (["k", "KEY_UP", "KEY_HOME"], 0),
    (["j", "j", "j", "j"], 2),
    (["KEY_DOWN"] * 5, 2),
    (["KEY_END", "j", "KEY_DOWN"], 2),
    (["KEY_END", "k"], 1),
    (["KEY_END", "KEY_HOME", "k", "KEY_UP"], 0),
    (["j", "KEY_DOWN", "KEY_UP"], 1),
    # Keys that the menu does not know change nothing.
    (["j", "q", "G", "g", " ", "KEY_NPAGE", "KEY_PPAGE", "KEY_LEFT", "KEY_RIGHT", "KEY_F1",
      "KEY_BACKSPACE", "\x00", "\x7f", "\u00e9"], 1),
])
@pytest.mark.parametrize("enter", ["\r", "\n", "KEY_ENTER"])
def test_menu_keys(keys, index, enter):
    with menu(BANNER, GPU_BODY, GPU_CHOICES) as term:
        term.wait_for(drawn)
        assert finish(term, [*keys, enter]) == b"%d\r\n" % index


def test_menu_of_one_choice():
    with menu(BANNER, [], ["Only"]) as term:
        term.wait_for(drawn)
        assert finish(term, ["j", "KEY_DOWN", "KEY_END", "k", "KEY_UP", "KEY_HOME", "KEY_END",
                             "\r"]) == b"0\r\n"
        assert entry_rows(term.last_dialog(), 4) == entries("Only", selected=0, rows=20)


def test_screen_with_no_room_for_entries():
    with menu(BANNER, GPU_BODY, GPU_CHOICES, rows=10) as term:
        term.wait_for(lambda t: blocks_drawn(t, BANNER, GPU_BODY))
        term.send("j")
        term.send("KEY_END")
        assert finish(term, ["\r"]) == b"2\r\n"
        assert term.last_dialog().texts() == BANNER + GPU_BODY


def test_second_call_starts_at_the_first_entry():
    with menu(BANNER, GPU_BODY, GPU_CHOICES, times=2) as term:
        term.wait_for(drawn)
        term.send("KEY_END", "\r")
        term.wait_for(lambda t: len(t.screen.left_screens) == 1 and t.screen.saved_screen and
                      blocks_drawn(t, BANNER, GPU_BODY) and
                      entry_rows(t, 10) == entries(*GPU_CHOICES, selected=0, rows=14))
        finish(term, ["\r"])
        # Each index was written in the terminal's ordinary mode, between the dialogs.
        assert term.texts()[:3] == ["2", "0", ""]


def test_menu_redraws_for_a_new_size():
    with menu(BANNER, GPU_BODY, GPU_CHOICES) as term:
        term.wait_for(drawn)
        term.send("KEY_DOWN", "KEY_DOWN")
        term.wait_for(lambda t: entry_rows(t, 10) == entries(*GPU_CHOICES, selected=2, rows=14))
        term.resize(11, 30)
        term.wait_for(lambda t: t.texts()[:5] == ["=" * 30, "Tool Installer", "=" * 30, "",
                                           GPU_BODY[0][:30].rstrip()]
                      and entry_rows(t, 10) == entries("Exit installer", selected=0, rows=1))
        term.resize(13, 80)
        term.wait_for(lambda t: t.texts()[:5] == [*BANNER, GPU_BODY[0]] and
                      entry_rows(t, 10) == entries("Exit installer", selected=0, rows=3))
        term.send("k")
        term.wait_for(lambda t: entry_rows(t, 10) == entries("OpenCL", "Exit installer", selected=0,
                                                             rows=3))
        assert finish(term, ["\r"]) == b"1\r\n"


def test_menu_cuts_lines_by_bytes():
    choices = ["CUDA", "OpenCL", "Exit installer", "\u00e9" * 5, "\u65e5\u672c\u8a9e\u65e5\u672c"]
    with menu(BANNER, ["Which one do you want?"], choices, cols=10) as term:
        term.wait_for(lambda t: t.texts()[:10] == [
            "=" * 10, "Tool Insta", "=" * 10, "", "Which one", "    CUDA", "    OpenCL",
            "    Exit i", "    \u00e9\u00e9\u00e9", "    \u65e5\u672c"])
        term.send("j", "j")
        term.wait_for(lambda t: entry_rows(t, 5)[2] == ("    Exit i", True))
        assert finish(term, ["\r"]) == b"2\r\n"


# The pager

def pager_rows(screen, rows=24, header=HEADER):
    """The text rows, the status row, and whether the attributes are right:
    the header bold, the text plain, the status reverse video on its text
    alone."""
    texts = screen.texts()
    status = texts[rows - 1]
    styled = ([screen.cell(rows - 1, column).reverse for column in range(screen.columns)] ==
              [column < len(status) for column in range(screen.columns)] and
              all(screen.cell(row, column).bold == (row < len(header))
                  for row in range(rows - 1) for column in range(len(texts[row]))))
    return texts[:len(header)] == header, texts[len(header):rows - 1], status, styled


def page_from(first, rows=17, lines=TEXT):
    """What pager_rows gives with line number first on top."""
    shown = ["    " + line for line in lines[first - 1:first - 1 + rows]]
    return True, shown + [""] * (rows - len(shown)), f"{first}/{len(lines)}{PAGER_HINT}", True


def test_pager_moves_by_line_and_by_page():
    with pager(HEADER, TEXT) as term:
        term.wait_for(lambda t: pager_rows(t) == page_from(1))
        steps = [
            (["KEY_END"], 271),
            (["j", "k"], 270),
            (["G"], 271),
            (["KEY_NPAGE", "KEY_UP"], 270),
            (["KEY_HOME"], 1),
            (["k", "KEY_UP", "j"], 2),
            (["KEY_NPAGE"], 19),
            (["KEY_PPAGE"], 2),
            (["g"], 1),
            (["KEY_PPAGE", "KEY_NPAGE"], 18),
            (["KEY_END"], 271),
            (["KEY_PPAGE"], 254),
            (["k"], 253),
            (["KEY_DOWN", "KEY_DOWN"], 255),
        ]
        for keys, first in steps:
            term.send(*keys)
            term.wait_for(lambda t: pager_rows(t) == page_from(first))
        assert finish(term, ["q"]) == b"left\r\n"


@pytest.mark.parametrize("key", ["q", "Q", "\r", "\n", "KEY_ENTER"])
def test_pager_leaving_keys(key):
    with pager(HEADER, TEXT) as term:
        term.wait_for(drawn)
        term.send("KEY_NPAGE")
        term.wait_for(lambda t: pager_rows(t) == page_from(18))
        assert finish(term, [key]) == b"left\r\n"


@pytest.mark.parametrize("lines", [[], TEXT[:5], TEXT[:17]], ids=["no lines", "5 lines", "a page"])
def test_pager_with_no_more_than_a_page(lines):
    with pager(HEADER, lines) as term:
        term.wait_for(lambda t: pager_rows(t) == page_from(1, lines=lines))
        # Keys that the pager does not know change nothing either.
        finish(term, ["j", "KEY_DOWN", "KEY_NPAGE", "G", "KEY_END", "k", "KEY_PPAGE", "x",
                      "KEY_LEFT", "KEY_F1", "\x00", "q"])
        assert pager_rows(term.last_dialog()) == page_from(1, lines=lines)


def test_pager_on_a_screen_one_row_taller_than_its_header():
    with pager(HEADER, TEXT, rows=7) as term:
        term.wait_for(drawn)
        for keys, status in [([], "1/287"), (["j"], "2/287"), (["KEY_NPAGE"], "3/287"),
                             (["G"], "287/287"), (["k"], "286/287")]:
            term.send(*keys)
            term.wait_for(lambda t: pager_rows(t, rows=7) == (True, [], status + PAGER_HINT, True))
        finish(term, ["q"])


@pytest.mark.parametrize("rows", [4, 6])
def test_pager_on_a_screen_no_taller_than_its_header(rows):
    with pager(HEADER, TEXT, rows=rows) as term:
        term.wait_for(lambda t: t.texts() == HEADER[:rows])
        assert all(term.cell(1, column).bold for column in range(len(HEADER[1])))
        assert finish(term, ["j", "KEY_NPAGE", "q"]) == b"left\r\n"
        assert term.last_dialog().texts() == HEADER[:rows]


def test_pager_redraws_for_a_new_size():
    with pager(HEADER, TEXT) as term:
        term.wait_for(drawn)
        term.send("KEY_END")
        term.wait_for(lambda t: pager_rows(t) == page_from(271))
        # The view is clamped to the taller screen's last page...
        term.resize(30, 80)
        term.wait_for(lambda t: pager_rows(t, rows=30) == page_from(265, rows=23))
        # ...and stays there when the screen shrinks again.
        term.resize(24, 80)
        term.wait_for(lambda t: pager_rows(t) == page_from(265))
        term.send("j")
        term.wait_for(lambda t: pager_rows(t) == page_from(266))
        finish(term, ["q"])


def test_pager_cuts_lines_by_bytes():
    lines = ["abcdefghijkl", "\u00e9" * 5, "\u65e5\u672c\u8a9e\u65e5\u672c", "tab\tbed", "x" * 5000]
    with pager(HEADER, lines, cols=10) as term:
        term.wait_for(lambda t: t.texts() == [
            "=" * 10, "Tool Insta", "=" * 10, "", "Please rea", "", "    abcdef",
            "    \u00e9\u00e9\u00e9", "    \u65e5\u672c", "    tab be", "    xxxxxx"] + [""] * 12 + ["1/5  <Up>"])
        term.resize(24, 4)
        term.wait_for(lambda t: t.texts() == ["====", "Tool", "====", "", "Plea"] + [""] * 18 + ["1/5"])
        finish(term, ["q"])


def test_odd_bytes_in_lines_do_not_break_the_screen():
    odd = [b"\xff\xfe invalid", b"\xc3", b"\x1b[2J\x07", b"cr\r", b"\x01\x02\x7f"]
    lines = [b"first", *odd, b"last"]
    with pager([b"Header"], lines, rows=10) as term:
        # The status row is drawn after the lines: the page is whole once the
        # hint stands at its end.
        term.wait_for(lambda t: t.text(9).endswith(PAGER_HINT))
        assert "last" in term.text(7)
        assert term.text(1) == "    first"
        assert term.text(9).startswith("1/7  <Up>")
        finish(term, ["G", "q"])
    with menu([b"Title"], [], lines, rows=10) as term:
        term.wait_for(lambda t: "last" in t.text(7))
        assert finish(term, ["KEY_END", "\r"]) == b"6\r\n"


@pytest.mark.parametrize("rows, cols", [(1, 1), (2, 5), (3, 80), (24, 1), (24, 4)])
def test_tiny_screens(rows, cols):
    with menu(BANNER, GPU_BODY, GPU_CHOICES, rows=rows, cols=cols) as term:
        term.wait_for(drawn)
        assert finish(term, ["j", "KEY_END", "k", "\r"]) == b"1\r\n"
    with pager(HEADER, TEXT, rows=rows, cols=cols) as term:
        term.wait_for(drawn)
        assert finish(term, ["j", "G", "KEY_NPAGE", "q"]) == b"left\r\n"


# Failures: each leaves the terminal in its ordinary mode with status 1.

@pytest.mark.parametrize("dialog", [menu, pager])
def test_unknown_terminal_type(dialog):
    lines = [[RULE], ["body"], ["choice"]] if dialog is menu else [[RULE], ["text"]]
    with dialog(*lines, term="no-such-terminal", stderr=subprocess.PIPE) as term:
        assert term.wait_exit() == 1
        assert term.err == b"Error opening terminal: no-such-terminal.\n"
        assert term.output == b""
        assert term.in_ordinary_mode()


@pytest.mark.parametrize("dialog, lines", [
    ("select", [*BANNER, "--", *GPU_BODY, "--", *GPU_CHOICES]),
    ("view", [*HEADER, "--", *TEXT]),
])
def test_system_without_the_locale(dialog, lines):
    with Terminal([*hiding("/usr/lib/locale"), DRIVER, dialog, *lines],
                  stderr=subprocess.PIPE) as term:
        assert term.wait_exit() == 1
        assert term.err == b"The viewer requires the C.UTF-8 locale\n"
        assert term.output == b""
        assert term.in_ordinary_mode()


def test_terminal_without_colours_has_the_pager_but_not_the_menu():
    with pager(HEADER, TEXT, term="vt100") as term:
        term.wait_for(lambda t: t.text(6) == "    Line 1")
        term.send("j")
        term.wait_for(lambda t: t.text(23) == "2/287" + PAGER_HINT)
        assert term.cell(23, 0).reverse and term.cell(1, 0).bold
        term.send("q")
        assert term.wait_exit() == 0
        assert term.in_ordinary_mode()
    with menu(BANNER, GPU_BODY, GPU_CHOICES, term="vt100", stderr=subprocess.PIPE) as term:
        assert term.wait_exit() == 1
        assert term.err == b"The viewer requires terminal color support\n"
        assert term.in_ordinary_mode()


def test_terminal_is_restored_before_the_colour_error_is_written():
    # vt220 has no colours but can hide the cursor.
    with menu(BANNER, GPU_BODY, GPU_CHOICES, term="vt220") as term:
        assert term.wait_exit() == 1
        message = b"The viewer requires terminal color support\r\n"
        assert term.output.endswith(message)
        hidden = term.output.index(b"\x1b[?25l")
        assert hidden < term.output.index(b"\x1b[?25h", hidden) < term.output.index(message)
        assert term.in_ordinary_mode()


def test_empty_choice_list_leaves_the_terminal_untouched():
    with menu(BANNER, GPU_BODY, []) as term:
        assert term.wait_exit() == 1
        assert term.output == b"select requires at least one choice\r\n"
        assert term.in_ordinary_mode()


@pytest.mark.parametrize("dialog", [menu, pager])
def test_closed_input_ends_the_dialog(dialog):
    with dialog(*example_lines(dialog), stdin=subprocess.DEVNULL, stderr=subprocess.PIPE) as term:
        assert term.wait_exit() == 1
        assert term.err == b"The terminal input was closed\n"
        assert term.screen.left_screens
        assert term.in_ordinary_mode()


@pytest.mark.parametrize("dialog", [menu, pager])
def test_input_closed_while_the_dialog_is_open(dialog):
    with dialog(*example_lines(dialog), stdin=subprocess.PIPE, stderr=subprocess.PIPE) as term:
        term.wait_for(drawn)
        term.process.stdin.write(b"j")
        term.process.stdin.flush()
        term.wait_for(lambda t: "Line 2" in t.text(6) if dialog is pager else
                      entry_rows(t, 10)[1] == ("    OpenCL", True))
        term.process.stdin.close()
        assert term.wait_exit() == 1
        assert term.err == b"The terminal input was closed\n"
        assert term.in_ordinary_mode()


@pytest.mark.parametrize("dialog", [menu, pager])
def test_interrupt_restores_the_terminal(dialog):
    with dialog(*example_lines(dialog)) as term:
        term.wait_for(drawn)
        term.interrupt()
        assert term.wait_exit() == 1
        assert term.screen.left_screens
        assert term.in_ordinary_mode()
