"""A real terminal for the dialog tests: a command runs on the slave side of a
pseudo-terminal of a fixed size, as the session leader with the terminal as
its controlling terminal, and everything it writes there is fed to a pyte
screen. Keys are sent as the terminfo entry of TERM spells them (in keypad
transmit mode, which curses switches on), a resize goes through TIOCSWINSZ so
that the kernel sends SIGWINCH, and the terminal's modes can be read back
after the command has ended. Also the texts that the installer's dialogs
show, for the tests to compare screens with."""

import copy
import fcntl
import functools
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time

import pyte

from harness import as_user

# Key names as curses calls them, with the terminfo capability that spells them.
KEY_CAPABILITIES = {
    "KEY_UP": "kcuu1",
    "KEY_DOWN": "kcud1",
    "KEY_LEFT": "kcub1",
    "KEY_RIGHT": "kcuf1",
    "KEY_HOME": "khome",
    "KEY_END": "kend",
    "KEY_NPAGE": "knp",
    "KEY_PPAGE": "kpp",
    "KEY_ENTER": "kent",
    "KEY_BACKSPACE": "kbs",
    "KEY_F1": "kf1",
}

# The private modes with which xterm-like terminals switch between the
# ordinary screen and the one that full-screen programs draw on.
ALTERNATE_SCREEN = {47, 1047, 1049}

# The last thing that curses writes when it leaves its mode on xterm: keypad
# local mode.
KEYPAD_LOCAL = b"\x1b[?1l\x1b>"

# What the installer's dialogs show: the banner above every dialog, the
# licence pager's header and status hint, and the licence question.
RULE = "=" * 62
PAGER_HINT = "  <Up> <Down> <PgUp> <PgDn> to read, <Enter> to exit"
LICENCE_QUESTION = ["Do you accept the License Agreement?", ""]
LICENCE_CHOICES = ["Yes, I accept the license agreement",
                   "No, I do not accept the license agreement", "Exit installer"]


def banner(title):
    """The rows above every dialog of an installer titled title."""
    return [RULE, f"{title} Installer", RULE, ""]


def licence_header(title):
    """The rows above the licence text in the pager."""
    return banner(title) + [
        "Please read the following License Agreement carefully before continuing.", ""]


@functools.lru_cache(maxsize=None)
def key_sequence(term, name):
    """The bytes that a terminal of type term sends for the curses key name."""
    capability = KEY_CAPABILITIES[name]
    done = subprocess.run(["tput", "-T", term, capability], stdout=subprocess.PIPE)
    if done.returncode != 0 or not done.stdout:
        raise KeyError(f"{term} has no {capability} for {name}")
    return done.stdout


class Screen(pyte.Screen):
    """pyte's screen, plus what curses uses on xterm that pyte lacks: the
    repeat of the last character (REP) and the alternate screen, whose last
    contents are kept in left_screens when the program switches back."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.last_character = " "
        self.saved_screen = None
        self.left_screens = []

    def draw(self, data):
        super().draw(data)
        if data:
            self.last_character = data[-1]

    def repeat_last_character(self, count=1, *args, **kwargs):
        self.draw(self.last_character * max(count, 1))

    def set_mode(self, *modes, **kwargs):
        if kwargs.get("private") and ALTERNATE_SCREEN & set(modes) and self.saved_screen is None:
            self.saved_screen = (copy.deepcopy(self.buffer), copy.copy(self.cursor))
            self.erase_in_display(2)
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        if kwargs.get("private") and ALTERNATE_SCREEN & set(modes) and self.saved_screen is not None:
            self.left_screens.append(Snapshot(self))
            self.buffer, self.cursor = self.saved_screen
            self.saved_screen = None
            self.dirty.update(range(self.lines))
        super().reset_mode(*modes, **kwargs)


class Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, b="repeat_last_character")


class Snapshot:
    """The text and attributes of a screen at one moment."""

    def __init__(self, screen):
        self.display = list(screen.display)
        self.buffer = {y: dict(screen.buffer[y]) for y in range(screen.lines)}
        self.columns = screen.columns
        self.default = screen.default_char

    def text(self, row):
        """Row row without trailing blanks."""
        return self.display[row].rstrip()

    def texts(self):
        """Every row without trailing blanks."""
        return [row.rstrip() for row in self.display]

    def cell(self, row, column):
        """The pyte Char at (row, column): data, fg, bg, bold, reverse..."""
        return self.buffer[row].get(column, self.default)


def _take_terminal():
    """Runs in the child: make the pty its controlling terminal, with the
    signals that curses handles at their default disposition, as in a shell."""
    fcntl.ioctl(1, termios.TIOCSCTTY, 0)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGTSTP, signal.SIGWINCH):
        signal.signal(number, signal.SIG_DFL)


def _window_size(rows, cols):
    return struct.pack("HHHH", rows, cols, 0, 0)


class Terminal:
    """command running on a rows x cols pseudo-terminal of type term.

    stdin and stderr default to the terminal; pass subprocess.DEVNULL, a file
    or subprocess.PIPE instead. env adds to a minimal environment (a value of
    None removes the variable); user runs the command as that user id."""

    def __init__(self, command, rows=24, cols=80, term="xterm-256color", env=None, stdin=None,
                 stderr=None, user=None, cwd=None):
        self.term = term
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, _window_size(rows, cols))
        self.initial_modes = termios.tcgetattr(self.slave)
        environment = {"PATH": "/usr/bin:/bin", "LANG": "C", "TERM": term}
        environment.update(env or {})
        environment = {name: value for name, value in environment.items() if value is not None}
        if user is not None:
            command = [*as_user(user), *command]
        self.process = subprocess.Popen(
            command, stdin=self.slave if stdin is None else stdin, stdout=self.slave,
            stderr=self.slave if stderr is None else stderr, env=environment, cwd=cwd,
            start_new_session=True, preexec_fn=_take_terminal)
        self.screen = Screen(cols, rows)
        self.stream = Stream(self.screen)
        self.output = bytearray()
        self.err = b""
        self.status = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        """Kills the command if it still runs and closes the terminal."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stderr):
            if stream:
                stream.close()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def _pump(self, timeout):
        """Feeds what the command wrote within timeout seconds to the screen;
        False when nothing came."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        data = os.read(self.master, 65536)
        self.output += data
        self.stream.feed(data)
        return True

    def send(self, *keys):
        """Types keys: curses key names (KEY_DOWN...) as the terminal spells
        them, any other str or bytes as they are."""
        data = b""
        for key in keys:
            if isinstance(key, str) and key in KEY_CAPABILITIES:
                data += key_sequence(self.term, key)
            else:
                data += key.encode() if isinstance(key, str) else key
        os.write(self.master, data)

    def interrupt(self):
        """Types the interrupt character, as Ctrl-C does."""
        os.write(self.master, bytes([self.initial_modes[6][termios.VINTR][0]]))

    def resize(self, rows, cols):
        """Changes the terminal's size; the kernel sends SIGWINCH."""
        self.screen.resize(rows, cols)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, _window_size(rows, cols))

    def wait_for(self, condition, timeout=10):
        """Waits until condition holds: a text shown anywhere on the screen,
        or a function of this terminal that returns true."""
        check = condition if callable(condition) else (lambda t: any(condition in row for row in t.screen.display))
        deadline = time.monotonic() + timeout
        while not check(self):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"timed out waiting for {condition!r}; screen:\n" + self.dump())
            self._pump(min(remaining, 0.1))

    def wait_exit(self, timeout=10):
        """Waits until the command ends, reads all it wrote and returns its
        exit status (negative for a signal); kills it after timeout."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                self.close()
                raise AssertionError(f"still running after {timeout} s; screen:\n" + self.dump())
            self._pump(0.05)
        while self._pump(0.2):
            pass
        if self.process.stderr:
            self.err = self.process.stderr.read()
        self.status = self.process.returncode
        return self.status

    @property
    def columns(self):
        """The screen's width."""
        return self.screen.columns

    def text(self, row):
        """Row row of the screen without trailing blanks."""
        return self.screen.display[row].rstrip()

    def texts(self):
        """Every row of the screen without trailing blanks."""
        return [row.rstrip() for row in self.screen.display]

    def cell(self, row, column):
        """The pyte Char at (row, column): data, fg, bg, bold, reverse..."""
        return self.screen.buffer[row][column]

    def snapshot(self):
        """The screen as it is now."""
        return Snapshot(self.screen)

    def after_dialogs(self):
        """What the command wrote once it left curses mode for the last time."""
        end = self.output.rindex(KEYPAD_LOCAL) + len(KEYPAD_LOCAL)
        return bytes(self.output[end:])

    def last_dialog(self):
        """The full-screen program's last screen before it switched back to
        the ordinary one."""
        assert self.screen.left_screens, "the program never left the alternate screen"
        return self.screen.left_screens[-1]

    def modes(self):
        """The terminal's current termios attributes."""
        return termios.tcgetattr(self.slave)

    def in_ordinary_mode(self):
        """True when echo, line input and a visible cursor are back as they
        were before the command ran."""
        modes = self.modes()
        flags = termios.ECHO | termios.ICANON
        return (modes[3] & flags == self.initial_modes[3] & flags and
                modes[0] == self.initial_modes[0] and not self.screen.cursor.hidden)

    def dump(self):
        """The screen as numbered rows, for failure messages."""
        return "\n".join(f"{row:2}|{text}" for row, text in enumerate(self.screen.display))
