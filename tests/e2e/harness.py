"""Shared helpers of the end-to-end tests: packing real installers with the
packing tool, writing ZIP fixtures, editing offset tables, running the static
installer as a process, the texts every run writes, and reading back what a
run left on disk."""

import io
import json
import os
import re
import stat
import struct
import subprocess
import zipfile
from dataclasses import dataclass
from pathlib import Path

BUILD_DIR = Path(os.environ.get("INSTALLER_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
INSTALLER = BUILD_DIR / "installer"
PACKER = BUILD_DIR / "pack-installer"
MARKER = b"VARNELLE_BINARY_OFFSET_MARKER:"
NOBODY = 65534
# The last component of a temporary directory's name: its number is a
# 32-bit value in decimal.
TMP_NAME = rb"tmp-(0|[1-9][0-9]{0,9})"
NO_CUDA = b"CUDA version is not available in this installer\n"
NO_OPENCL = b"OpenCL version is not available in this installer\n"


@dataclass
class Result:
    status: int
    out: bytes
    err: bytes


def config_bytes(config):
    if isinstance(config, bytes):
        return config
    if isinstance(config, str):
        return config.encode()
    return json.dumps(config).encode()


@dataclass
class Entry:
    """One ZIP member. system 3 is a Unix host; mode is the Unix mode stored
    in the upper 16 bits of the external attributes."""
    name: str
    data: bytes = b""
    mode: int = None
    system: int = 3
    deflate: bool = False


def quoted(path):
    """A path as the installer's messages write it: in double quotes, with
    quotes and backslashes escaped; as bytes."""
    text = os.fsdecode(path).replace("\\", "\\\\").replace('"', '\\"')
    return os.fsencode(f'"{text}"')


def zip_bytes(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for entry in entries:
            if isinstance(entry, str):
                entry = Entry(entry, mode=0o40755 if entry.endswith("/") else 0o100644)
            info = zipfile.ZipInfo(entry.name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = entry.system
            info.compress_type = zipfile.ZIP_DEFLATED if entry.deflate else zipfile.ZIP_STORED
            if entry.mode is not None:
                info.external_attr = (entry.mode & 0xFFFF) << 16
                if entry.name.endswith("/"):
                    info.external_attr |= 0x10
            archive.writestr(info, entry.data)
    return buffer.getvalue()


def pack(directory, config, archive=b"", *options, name="packed-installer", installer=INSTALLER):
    """Packs installer (by default the one built) with config (dict, text or
    bytes) and archive (ZIP bytes) into directory/name; returns its path."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    config_path = directory / (name + ".json")
    archive_path = directory / (name + ".zip")
    config_path.write_bytes(config_bytes(config))
    archive_path.write_bytes(archive if archive else zip_bytes([]))
    output = directory / name
    subprocess.run([PACKER, *options, installer, config_path, archive_path, output], check=True)
    return output


def table_position(path):
    data = Path(path).read_bytes()
    return data.index(MARKER) + len(MARKER)


def read_table(path):
    position = table_position(path)
    with open(path, "rb") as file:
        file.seek(position)
        return list(struct.unpack("<4Q", file.read(32)))


def write_table(path, values):
    position = table_position(path)
    with open(path, "r+b") as file:
        file.seek(position)
        file.write(struct.pack("<4Q", *values))


def zstd_frame(data, *options):
    """A zstd frame made by Debian's zstd tool."""
    return subprocess.run(["zstd", "-q", "-c", *options], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def as_user(user):
    """A command prefix that runs its program as user, with that user's id as
    its only group."""
    return ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--"]


def under_umask(mask):
    """A command prefix that runs its program under the file-creation mask."""
    return ["sh", "-c", f'umask {mask:03o}; exec "$@"', "sh"]


def run(installer, *args, env=None, user=None, cwd=None, stdin=subprocess.DEVNULL, timeout=120):
    """Runs installer with args and returns its status and both streams.
    user=NOBODY runs it as an ordinary user."""
    command = [str(installer), *map(str, args)]
    if user is not None:
        command = [*as_user(user), *command]
    return _run_command(command, env, cwd, stdin, timeout)


def _run_command(command, env, cwd, stdin, timeout):
    environment = {"PATH": "/usr/bin:/bin", "LANG": "C"}
    if env:
        environment.update(env)
    completed = subprocess.run(command, env=environment, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=timeout)
    return Result(completed.returncode, completed.stdout, completed.stderr)


def open_to(path, user=NOBODY):
    """Makes a directory that user may write to, with every parent searchable."""
    path = Path(path)
    path.mkdir(parents=True, exist_ok=True)
    os.chown(path, user, user)
    for parent in [path, *path.parents]:
        os.chmod(parent, os.stat(parent).st_mode | 0o011)
    return path


def damage_member(archive, name, data=None):
    """Returns the ZIP bytes archive with the stored bytes of member name
    changed: their first byte flipped, so that they no longer match their
    CRC, or, with data, overwritten from their start by data."""
    info = zipfile.ZipFile(io.BytesIO(archive)).getinfo(name)
    name_length, extra_length = struct.unpack_from("<HH", archive, info.header_offset + 26)
    start = info.header_offset + 30 + name_length + extra_length
    damaged = bytearray(archive)
    if data is None:
        damaged[start] ^= 0xFF
    else:
        damaged[start:start + len(data)] = data
    return bytes(damaged)


def run_wrapped(wrapper, installer, *args, env=None, cwd=None, stdin=subprocess.DEVNULL, timeout=120):
    """Like run(), with installer and args appended to the command wrapper,
    which ends in whatever runs them (an exec "$@" of a shell, unshare...)."""
    command = [*map(str, wrapper), str(installer), *map(str, args)]
    return _run_command(command, env, cwd, stdin, timeout)


def _in_private_mounts(script, *args):
    """A command prefix that runs the shell script with args, and the
    program it is given after them, in a fresh private mount namespace, so
    that the machine's own mounts are never touched."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
            *map(str, args)]


# Mounts over the fixed applications directory in a fresh private mount
# namespace, so that the machine's own one is never touched. $1 is the
# directory to show there, or empty for none; status 125 means the mounts
# failed and nothing was run.
_APPLICATIONS_SCRIPT = """
if [ -z "$1" ] || [ ! -d /usr/share/applications ]; then
    mount -t tmpfs tmpfs /usr/share || exit 125
fi
if [ -n "$1" ]; then
    mkdir -p /usr/share/applications && mount --bind "$1" /usr/share/applications || exit 125
fi
shift
exec "$@"
"""


def run_with_applications_dir(installer, *args, applications=None, env=None, cwd=None):
    """Runs installer as root like run(), in a private mount namespace in
    which /usr/share/applications is the directory applications; with
    applications=None it does not exist (an empty tmpfs hides /usr/share)."""
    wrapper = _in_private_mounts(_APPLICATIONS_SCRIPT, "" if applications is None else applications)
    result = run_wrapped(wrapper, installer, *args, env=env, cwd=cwd)
    assert result.status != 125, result.err
    return result


def expect(result, err=b"", status=1, out=b""):
    """Checks the status and both streams of a run at once."""
    assert (result.status, result.out, result.err) == (status, out, err)


def heading(title, dest, build="CUDA"):
    """The first lines of a run that installs build into dest: the title line
    and the line that names the destination."""
    return f"{title} Installer\nInstalling {build} version to ".encode() + quoted(dest) + b"\n"


def install_output(title, dest, entry_count, build="CUDA", applied=0):
    """Standard output of a successful non-verbose installation of an archive
    with entry_count entries and applied patches, up to its success line and
    the empty line."""
    return (heading(title, dest, build) + b"Extracting files" + b"." * entry_count + b"\n"
            + b"Installing files" + b"." * applied + b"\n"
            + f"{title} has been installed into ".encode() + quoted(dest) + b"\n\n")


def tmp_dir_in(text):
    """The temporary directory that text (bytes) names first, as a quoted
    path or at the start of one; as str."""
    match = re.search(rb'"([^"]*/' + TMP_NAME + rb')[/"]', text)
    assert match, text
    assert int(match.group(2)) < 2**32
    return os.fsdecode(match.group(1))


def normalised(text):
    """text (bytes) with every temporary directory's number written as N."""
    return re.sub(rb"tmp-[0-9]+", b"tmp-N", text)


def leftovers(directory):
    """The names of the temporary directories still in directory."""
    names = listing(directory) or []
    return [name for name in names if name.startswith("tmp-")]


def listing(directory):
    """The names in directory, sorted; None where it is no folder."""
    return sorted(os.listdir(directory)) if os.path.isdir(directory) else None


def tree(root, modes=False):
    """Everything below root by relative path. A folder's path ends in "/"
    and maps to None, a file's maps to its bytes and a symbolic link's, which
    is not followed, to "-> " and its target. With modes, each maps to its
    permission bits (of the link itself for a link) and that."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                value = "-> " + os.readlink(path)
            elif name in folders:
                relative, value = relative + "/", None
            else:
                with open(path, "rb") as file:
                    value = file.read()
            found[relative] = (stat.S_IMODE(os.lstat(path).st_mode), value) if modes else value
    return dict(sorted(found.items()))


# Mounts a tmpfs of options $1 over the fixed directory $2 of the system in a
# fresh private mount namespace, then runs $3 with the rest as its arguments.
# The program is opened first, so that it can still be started through its
# descriptor when its own path lies in the hidden directory. Status 125: the
# mount failed and nothing was run.
_HIDING_SCRIPT = """
exec 3<"$3" || exit 125
mount -t tmpfs -o "$1" tmpfs "$2" || exit 125
program=$3
[ -e "$program" ] || program=/proc/self/fd/3
shift 3
exec "$program" "$@"
"""


def hiding(directory, options="ro"):
    """A command prefix (for run_wrapped or a Terminal) that runs its program
    as root with directory replaced by an empty tmpfs mounted with options."""
    return _in_private_mounts(_HIDING_SCRIPT, options, directory)


# Binds $1 onto $2, $3 onto $4 and so on up to a "--" in a fresh private
# mount namespace, then runs what follows. Status 125: a mount failed and
# nothing was run.
_BINDING_SCRIPT = """
while [ "$1" != -- ]; do
    mount --bind "$1" "$2" || exit 125
    shift 2
done
shift
exec "$@"
"""


def binding(*pairs):
    """A command prefix (for run_wrapped) that runs its program as root with
    each (source, mount point) of pairs bound there, seen by it alone."""
    return _in_private_mounts(_BINDING_SCRIPT, *(part for pair in pairs for part in pair), "--")
