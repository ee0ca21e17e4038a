"""The host container directory: created after the install and handed to the
sudo caller or the login user, never to root. Every problem is a warning with
the manual instructions, and the run still ends with status 0.

Each run sets its own login uid (/proc/self/loginuid) before the installer
starts, so that the login name is known: none, or the user of that uid."""

import os
import pwd
import re
import stat
import subprocess
from pathlib import Path

import pytest

from harness import INSTALLER, NOBODY, Entry, binding, install_output, pack, run_wrapped, zip_bytes

TITLE = "Container Test"
ENTRIES = [Entry("Contents/", mode=0o40755), Entry("Contents/readme.txt", b"r", mode=0o100644)]
NO_LOGIN = 4294967295
DAEMON = 1  # an account that every Debian system has, with group daemon (1)

# Sets the login uid to $1, then runs the rest under the umask 022.
LOGIN_SCRIPT = 'echo "$1" > /proc/self/loginuid || exit 125; shift; umask 022; exec "$@"'


def packed(tmp_path, container):
    config = {"title": TITLE, "install_path": str(tmp_path / "plugins"),
              "cuda_dirname": "Tool.bundle", "create_halvorine_container_path": str(container)}
    installer = pack(tmp_path / "pack", config, zip_bytes(ENTRIES))
    return installer, install_output(TITLE, tmp_path / "plugins" / "Tool.bundle", len(ENTRIES))


def run_as(installer, *args, sudo_user=None, login_uid=NO_LOGIN, prefix=()):
    """Runs installer as root in the directory it lies in, with SUDO_USER
    (unset for None) and the login uid given, through the wrapper prefix."""
    env = {} if sudo_user is None else {"SUDO_USER": sudo_user}
    result = run_wrapped(["sh", "-c", LOGIN_SCRIPT, "sh", login_uid, *prefix], installer, *args,
                         env=env, cwd=installer.parent)
    if result.status == 125:
        pytest.skip("this process may not set its login uid")
    return result


def block(container, reason, created=False):
    """A warning block of the container step followed by the manual help."""
    quoted = f'"{container}"'
    return ("Warning!!!\n\n"
            f"Varnelle for Halvorine requires a container directory to be created at {quoted}\n"
            + ("It has been created.\n" if created else "")
            + reason + "\n"
            "Please create the directory manually and make sure that it is owned by the user who"
            " will be running Halvorine.\n"
            "\n"
            "For example, if the user is 'john', run the following commands:\n"
            "\n"
            f"sudo mkdir -p {quoted}\n"
            f"sudo chown john:john {quoted}\n"
            f"sudo chmod 0777 {quoted}\n"
            "\n").encode()


NO_USER = "However, we cannot determine the real username of the user running this installer."


def invalid(value):
    return f"Warning: SUDO_USER environment variable contains invalid characters: {value}\n"


def owner_and_mode(path):
    info = os.stat(path)
    return info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)


def success(container, name):
    return (f"Halvorine container has been created at \"{container}\" and is owned by"
            f" '{name}'.\n").encode()


@pytest.mark.parametrize("sudo_user, login_uid, warning", [
    ("daemon", NO_LOGIN, ""),
    ("daemon", 0, ""),                      # SUDO_USER wins over the login name
    (None, DAEMON, ""),                     # the login name
    ("", DAEMON, ""),                       # empty is unset, no warning
    ("john.doe", DAEMON, invalid("john.doe")),
    ("x;touch marker", DAEMON, invalid("x;touch marker")),
])
def test_created_and_handed_to_the_real_user(tmp_path, sudo_user, login_uid, warning):
    container = tmp_path / "home" / "halvorine" / "container"
    installer, installed = packed(tmp_path, container)
    result = run_as(installer, "--accept-license", sudo_user=sudo_user, login_uid=login_uid)
    assert (result.status, result.out, result.err) == (
        0, installed + success(container, "daemon"), warning.encode())
    assert owner_and_mode(container) == (DAEMON, DAEMON, 0o777)
    assert not (installer.parent / "marker").exists()
    # Parents keep the installer's owner and the mode the umask leaves.
    for parent in (container.parent, container.parent.parent):
        assert owner_and_mode(parent) == (0, 0, 0o755)


@pytest.mark.parametrize("sudo_user, login_uid, warning", [
    (None, NO_LOGIN, ""),
    ("", NO_LOGIN, ""),
    ("root", NO_LOGIN, ""),
    ("root", DAEMON, ""),                   # root is no user; the login is not tried
    (None, 0, ""),                          # logged in as root
    ("john.doe", NO_LOGIN, invalid("john.doe")),
    ("$(touch marker)", NO_LOGIN, invalid("$(touch marker)")),
    ("daemon ", NO_LOGIN, invalid("daemon ")),
    ("d\u00e6mon", NO_LOGIN, invalid("d\u00e6mon")),
])
def test_no_real_user_creates_nothing(tmp_path, sudo_user, login_uid, warning):
    container = tmp_path / "container"
    installer, installed = packed(tmp_path, container)
    result = run_as(installer, "--accept-license", sudo_user=sudo_user, login_uid=login_uid)
    assert (result.status, result.out, result.err) == (
        0, installed, warning.encode() + block(container, NO_USER))
    assert not os.path.lexists(container)
    assert not (installer.parent / "marker").exists()


def make_directory(path):
    path.mkdir(mode=0o700)


def make_file(path):
    path.write_bytes(b"kept")
    path.chmod(0o600)


def make_link_to_directory(path):
    make_directory(path.with_name("target"))
    path.symlink_to("target")


def make_link_to_file(path):
    make_file(path.with_name("target"))
    path.symlink_to("target")


@pytest.mark.parametrize("make", [make_directory, make_file, make_link_to_directory,
                                  make_link_to_file])
def test_anything_already_there_is_left_alone(tmp_path, make):
    container = tmp_path / "container"
    make(container)
    before = owner_and_mode(container)
    installer, installed = packed(tmp_path, container)
    result = run_as(installer, "--accept-license", sudo_user="daemon")
    assert (result.status, result.out, result.err) == (
        0,
        installed + f'Halvorine container already exists at "{container}", so not created.'
                    ' All good.\n'.encode(),
        b"")
    assert owner_and_mode(container) == before


def test_unknown_user_keeps_the_created_directory(tmp_path):
    container = tmp_path / "made" / "container"
    name = "no-such-user-4711"
    id_message = subprocess.run(["/usr/bin/id", "-u", "--", name], env={"LANG": "C"},
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr
    assert id_message
    installer, installed = packed(tmp_path, container)
    result = run_as(installer, "--accept-license", sudo_user=name)
    reason = (f"However, you are logged in as '{name}' but we cannot find this user in the"
              " system to change ownership.")
    assert (result.status, result.out, result.err) == (
        0, installed, id_message + block(container, reason, created=True))
    assert owner_and_mode(container) == (0, 0, 0o755)


def test_unchangeable_owner_keeps_the_created_directory(tmp_path):
    # In a user namespace that maps root alone, chown to daemon is refused.
    container = tmp_path / "container"
    installer, installed = packed(tmp_path, container)
    result = run_as(installer, "--accept-license", sudo_user="daemon",
                    prefix=["unshare", "--user", "--map-root-user"])
    reason = ("However, you are logged in as 'daemon' but we couldn't change the ownership of"
              " this directory.")
    assert (result.status, result.out, result.err) == (
        0, installed, block(container, reason, created=True))
    assert owner_and_mode(container) == (0, 0, 0o755)


@pytest.mark.parametrize("make, below, error", [
    (make_file, "container", "Not a directory"),            # a parent is a regular file
    (make_file, "a/b/container", "Not a directory"),
    (lambda path: path.symlink_to("missing"), "", "File exists"),  # a dangling link
])
def test_creation_failure_carries_the_system_error(tmp_path, make, below, error):
    obstacle = tmp_path / "obstacle"
    make(obstacle)
    container = obstacle / below if below else obstacle
    installer, installed = packed(tmp_path, container)
    result = run_as(installer, "--accept-license", sudo_user="daemon")
    assert (result.status, result.out, result.err) == (
        0, installed,
        block(container, "However, we failed to create it automatically: " + error))


def test_no_container_path_or_extract_to_leaves_the_container_alone(tmp_path):
    container = tmp_path / "container"
    installer, _ = packed(tmp_path, container)
    target = tmp_path / "extracted"
    result = run_as(installer, "--accept-license", "--extract-to", target, sudo_user="daemon")
    assert (result.status, result.out, result.err) == (
        0, install_output(TITLE, target / "Tool.bundle", len(ENTRIES)), b"")
    assert (target / "Tool.bundle" / "Contents" / "readme.txt").read_bytes() == b"r"

    unconfigured = pack(tmp_path / "unconfigured",
                        {"title": TITLE, "install_path": str(tmp_path / "plugins"),
                         "cuda_dirname": "Tool.bundle"}, zip_bytes(ENTRIES))
    result = run_as(unconfigured, "--accept-license", sudo_user="daemon")
    assert (result.status, result.out, result.err) == (
        0, install_output(TITLE, tmp_path / "plugins" / "Tool.bundle", len(ENTRIES)), b"")
    assert not container.exists()


def fake_id(tmp_path, script):
    """A wrapper prefix for run_as that shows script, a shell script's text,
    at /usr/bin/id."""
    path = tmp_path / "fake-id"
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)
    return binding((path, "/usr/bin/id"))


@pytest.mark.parametrize("uid_text, gid_text, owner", [
    (r"1000\r\n\n", r"1001\n", (1000, 1001)),     # line ends trimmed
    ("", r"1\n", None),                             # nothing to convert
    (r"1\n", "daemon", None),
    (r"-1\n", r"1\n", None),                       # -1 would mean "leave unchanged"
    (r"99999999999999999999999\n", r"1\n", None),  # out of range
    (r"4294967296\n", r"1\n", None),               # would wrap to root
    (r"4294967295\n", r"1\n", None),               # would mean "leave unchanged"
    (r"1\n", r"4294967295\n", None),
    (r"1000abc\n", r"1\n", None),                  # only partly a number
    (r"+5\n", r"1\n", None),
])
def test_lookup_output_must_be_a_number(tmp_path, uid_text, gid_text, owner):
    prefix = fake_id(tmp_path,
                     f'[ "$1" = -u ] && printf %b "{uid_text}" || printf %b "{gid_text}"\n')
    container = tmp_path / "container"
    installer, installed = packed(tmp_path, container)
    result = run_as(installer, "--accept-license", sudo_user="someone", prefix=prefix)
    assert result.status == 0
    if owner:
        assert (result.out, result.err) == (installed + success(container, "someone"), b"")
        assert owner_and_mode(container) == (*owner, 0o777)
    else:
        reason = ("However, you are logged in as 'someone' but we cannot find this user in the"
                  " system to change ownership.")
        assert (result.out, result.err) == (installed, block(container, reason, created=True))
        assert owner_and_mode(container) == (0, 0, 0o755)


def ownership_failed(name):
    return (f"However, you are logged in as '{name}' but we couldn't change the ownership of this"
            " directory.")


@pytest.mark.parametrize("sudo_user, id_script", [
    ("someone", '[ "$1" = -u ] && echo 0 || echo 1\n'),  # a name that id gives uid 0
    ("0", None),                                         # the real id: uid 0 is root
])
def test_user_id_0_is_root_and_gets_nothing(tmp_path, sudo_user, id_script):
    container = tmp_path / "container"
    installer, installed = packed(tmp_path, container)
    prefix = fake_id(tmp_path, id_script) if id_script else ()
    result = run_as(installer, "--accept-license", sudo_user=sudo_user, prefix=prefix)
    assert (result.status, result.out, result.err) == (
        0, installed, block(container, ownership_failed(sudo_user), created=True))
    assert owner_and_mode(container) == (0, 0, 0o755)


def link_to_secret_file(tmp_path, path):
    secret = tmp_path / "secret"
    secret.write_bytes(b"secret")
    secret.chmod(0o600)
    path.symlink_to(secret)


def link_to_secret_directory(tmp_path, path):
    secret = tmp_path / "secret-dir"
    secret.mkdir(mode=0o700)
    path.symlink_to(secret)


def directory_of_another_user(tmp_path, path):
    path.mkdir(mode=0o755)
    os.chown(path, NOBODY, NOBODY)


def plain_file(tmp_path, path):
    path.write_bytes(b"plain")
    path.chmod(0o644)


def link_and_target_state(path):
    """What a swap must leave alone: the entry itself and what it leads to."""
    entry = os.lstat(path)
    return (entry.st_uid, entry.st_gid, entry.st_mode), owner_and_mode(path)


@pytest.mark.parametrize("make_replacement", [link_to_secret_file, link_to_secret_directory,
                                              directory_of_another_user, plain_file])
def test_directory_swapped_while_id_runs_is_not_handed_over(tmp_path, make_replacement):
    # The first lookup swaps the fresh directory for the replacement before it
    # answers, as someone who may write to the parent could.
    container = tmp_path / "parent" / "container"
    replacement = tmp_path / "parent" / "replacement"
    replacement.parent.mkdir()
    make_replacement(tmp_path, replacement)
    before = link_and_target_state(replacement)
    prefix = fake_id(tmp_path, f'[ "$1" = -u ] && {{ rmdir "{container}" && mv "{replacement}"'
                               f' "{container}" || exit 3; }}\necho 1\n')
    installer, installed = packed(tmp_path, container)
    result = run_as(installer, "--accept-license", sudo_user="someone", prefix=prefix)
    assert (result.status, result.out, result.err) == (
        0, installed, block(container, ownership_failed("someone"), created=True))
    assert link_and_target_state(container) == before


def unused_uid():
    uid = 3000
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 1


@pytest.mark.parametrize("in_passwd", [True, False])
def test_login_user_is_whoever_id_knows(tmp_path, in_passwd):
    # A name service module beyond the files, as Debian configures it, is
    # one that a static program cannot load; id resolves the login uid instead.
    uid = unused_uid()
    passwd = tmp_path / "passwd"
    passwd.write_text(Path("/etc/passwd").read_text()
                      + (f"halvuser:x:{uid}:{uid}::/nonexistent:/usr/sbin/nologin\n"
                         if in_passwd else ""))
    nsswitch = tmp_path / "nsswitch.conf"
    nsswitch.write_text("passwd: files systemd\ngroup: files systemd\n")
    container = tmp_path / "container"
    installer, installed = packed(tmp_path, container)
    result = run_as(installer, "--accept-license", login_uid=uid,
                    prefix=binding((passwd, "/etc/passwd"), (nsswitch, "/etc/nsswitch.conf")))
    if in_passwd:
        assert (result.status, result.out, result.err) == (
            0, installed + success(container, "halvuser"), b"")
        assert owner_and_mode(container) == (uid, uid, 0o777)
    else:
        assert (result.status, result.out, result.err) == (0, installed, block(container, NO_USER))
        assert not os.path.lexists(container)


def test_installer_never_calls_the_name_service():
    # A static program that enters glibc's name service loads the system's
    # modules into itself and can crash; none of it may be linked in.
    symbols = subprocess.run(["nm", "--defined-only", INSTALLER], stdout=subprocess.PIPE,
                             check=True).stdout.decode().split()
    assert [name for name in symbols
            if re.fullmatch(r"_*(getlogin|getpw|getgr(nam|gid|ent)|nss_)\w*", name)] == []
