#!/usr/bin/env python3
"""End-to-end tests of the flthost command.

The archives are made at test time by GNU tar, bsdtar and compress; Python's
tarfile module reads the same archives as an independent oracle for the
expected rows. Each test runs the built program as a user would (under the
Win32 build's emulator when FLTHOST_EMULATOR is set) and checks its exit
status, standard output and standard error.

Environment:
  FLTHOST           the flthost program to test (required)
  FLTHOST_WORK      a scratch folder (default: a temporary folder)
  FLTHOST_EMULATOR  "|"-separated command that runs the program (Win32 builds)
"""
import calendar
import io
import json
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

FLTHOST = os.environ.get("FLTHOST", "")
EMULATOR = [p for p in os.environ.get("FLTHOST_EMULATOR", "").split("|") if p]
WIN32 = FLTHOST.lower().endswith(".exe")
POSIX_HOST = os.name == "posix"

# Every archive member gets this time; the packed DOS word keeps even seconds.
MTIME = "2021-06-15 10:20:31"
MTIME_SHOWN = "2021-06-15 10:20:30"
MTIME_EPOCH = 1623752431

GNU_TAR = shutil.which("tar")
BSDTAR = shutil.which("bsdtar")
COMPRESS = shutil.which("compress")
GZIP = shutil.which("gzip")


def gnu_tar_ok():
    if not GNU_TAR:
        return False
    out = subprocess.run([GNU_TAR, "--version"], capture_output=True).stdout
    return b"GNU tar" in out


HAVE_GNU_TAR = gnu_tar_ok()


class Work:
    """The scratch folder and the fixtures made once for all tests."""

    root = None


def run(args, cwd=None, stdin=subprocess.DEVNULL, timeout=300, env=None, **kw):
    """Runs flthost with `args` (bytes or str) in `cwd`; returns the completed process.

    `input` (bytes) goes to its standard input through a pipe; `env` adds
    variables to the environment."""
    cmd = EMULATOR + [FLTHOST] + list(args)
    if "input" in kw:
        stdin = None
    environment = None
    if env:
        environment = dict(os.environ)
        environment.update(env)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(cmd, cwd=cwd or Work.root, stdin=stdin, timeout=timeout,
                          env=environment, **kw)


def read(name):
    with open(os.path.join(Work.root, name), "rb") as f:
        return f.read()


def remove_tree(path):
    """Removes the folder `path` and all below it, however deep (shutil
    recurses once per level)."""
    try:
        shutil.rmtree(path, ignore_errors=True)
    except RecursionError:
        subprocess.run(["rm", "-rf", "--", path], check=True)


def fresh_folder(name):
    """An empty folder below the scratch folder, made anew."""
    path = os.path.join(Work.root, name)
    remove_tree(path)
    os.makedirs(path)
    return path


def unprivileged():
    """preexec_fn that makes the program run as nobody when the tests run as
    root (root writes into read-only folders), or None when they do not."""
    if not POSIX_HOST or os.geteuid() != 0:
        return None

    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    return drop


def json_lines(out):
    return [json.loads(line) for line in out.decode("utf-8").splitlines() if line.strip()]


def raw(text):
    """A JSON string as the bytes it stands for (invalid bytes were \\udcXX)."""
    return text.encode("utf-8", "surrogateescape")


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tool(*args, cwd=None):
    subprocess.run(list(args), cwd=cwd or Work.root, check=True, capture_output=True)


def gnu_tar(archive, fmt, *members, cwd=None, extra=()):
    tool(GNU_TAR, "--format=" + fmt, "--owner=alice:1750", "--group=staff:50",
         "--mtime=" + MTIME + " UTC", *extra, "-cf", archive, *members, cwd=cwd)


def compress_file(src, dst, bits=None):
    args = [COMPRESS, "-c"] + (["-b", str(bits)] if bits else []) + [src]
    with open(os.path.join(Work.root, dst), "wb") as out:
        subprocess.run(args, cwd=Work.root, stdout=out, check=True)


def expected_rows(archive):
    """The regular-file members of `archive`, in order, read by tarfile."""
    rows = []
    with tarfile.open(os.path.join(Work.root, archive), "r:") as t:
        for m in t.getmembers():
            if m.isreg() and m.name:
                rows.append(m)
    return rows


def make_tree():
    """Source files: small and larger, empty, nested, a long path, odd names."""
    src = os.path.join(Work.root, "src")
    rng = random.Random(7)
    write(os.path.join(src, "hello.txt"), b"hello, world\n")
    write(os.path.join(src, "dir/data.bin"), bytes(rng.getrandbits(8) for _ in range(20000)))
    write(os.path.join(src, "dir/empty"), b"")
    write(os.path.join(src, "dir/exact8192"), bytes(rng.getrandbits(8) for _ in range(8192)))
    long_dir = "/".join(["segment%02d" % i for i in range(12)])  # about 120 bytes
    write(os.path.join(src, long_dir, "a-rather-long-file-name-for-the-name-field.txt"), b"long\n")
    for i in range(120):
        write(os.path.join(src, "many/f%03d.txt" % i), ("file %d\n" % i).encode() * (i % 7))
    os.makedirs(os.path.join(src, "emptydir"), exist_ok=True)
    if POSIX_HOST:
        os.symlink("hello.txt", os.path.join(src, "link-to-hello"))
    return src


def setUpModule():
    if not FLTHOST:
        raise unittest.SkipTest("FLTHOST is not set")
    base = os.environ.get("FLTHOST_WORK")
    if base:
        remove_tree(base)
        os.makedirs(base)
        Work.root = base
    else:
        Work.root = tempfile.mkdtemp(prefix="flthost-cli-")
    make_tree()
    write(os.path.join(Work.root, "notes.txt"),
          b"".join(b"line %d of the notes, compressed on its own\n" % i for i in range(3000)))
    write(os.path.join(Work.root, "plain.txt"), b"this is not an archive\n" * 40)


def need(condition, why):
    if not condition:
        raise unittest.SkipTest(why)


def sparse_member(name, real, extents, fill=b"x"):
    """A pax 1.0 sparse member (the form GNU tar writes) of real size `real`
    with data at `extents` (offset, length); returns its TarInfo and data."""
    sparse_map = ("%d\n" % len(extents) + "".join("%d\n%d\n" % e for e in extents)).encode()
    sparse_map += bytes(-len(sparse_map) % 512)
    data = sparse_map + b"".join(fill * n for _, n in extents)
    info = tarfile.TarInfo("GNUSparseFile.0/" + name)
    info.size = len(data)
    info.mtime = MTIME_EPOCH
    info.pax_headers = {"GNU.sparse.major": "1", "GNU.sparse.minor": "0",
                        "GNU.sparse.name": name, "GNU.sparse.realsize": str(real)}
    return info, data


def unnamed_files_work(folder):
    """True when the file system of `folder` makes unnamed files (O_TMPFILE)."""
    try:
        fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600)
    except (AttributeError, OSError):
        return False
    os.close(fd)
    return True


def wait_until_writing(p, folder, after=None, timeout=60):
    """True once process `p` holds a file inside `folder` open (named or
    not), seen in /proc, and the file `after` (when given) is there in
    `folder`; False when the process ends first or the time runs out."""
    inside = os.path.realpath(folder) + os.sep
    deadline = time.time() + timeout
    while time.time() < deadline and p.poll() is None:
        if after and not os.path.exists(os.path.join(folder, after)):
            time.sleep(0.005)
            continue
        try:
            fds = os.listdir("/proc/%d/fd" % p.pid)
        except OSError:
            fds = []
        for fd in fds:
            try:
                if os.readlink("/proc/%d/fd/%s" % (p.pid, fd)).startswith(inside):
                    return True
            except OSError:
                pass
        time.sleep(0.005)
    return False


def default_signals(*signals):
    """preexec_fn that gives `signals` their default action in the program
    (a shell's background job starts with SIGINT and SIGQUIT ignored, and
    flthost then leaves them so)."""
    def reset():
        for s in signals:
            signal.signal(s, signal.SIG_DFL)
    return reset


class ListTest(unittest.TestCase):
    """list: JSON Lines against tarfile's reading, the table, paging."""

    @classmethod
    def setUpClass(cls):
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        gnu_tar("ustar.tar", "ustar", ".", cwd=os.path.join(Work.root, "src"))
        gnu_tar("gnu.tar", "gnu", ".", cwd=os.path.join(Work.root, "src"))
        gnu_tar("v7.tar", "v7", "hello.txt", "dir", "many", cwd=os.path.join(Work.root, "src"))
        shutil.move(os.path.join(Work.root, "src/ustar.tar"), os.path.join(Work.root, "ustar.tar"))
        shutil.move(os.path.join(Work.root, "src/gnu.tar"), os.path.join(Work.root, "gnu.tar"))
        shutil.move(os.path.join(Work.root, "src/v7.tar"), os.path.join(Work.root, "v7.tar"))

    def check_json(self, archive, kind, oracle, type_names):
        r = run(["list", archive, "--json"])
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = json_lines(r.stdout)
        self.assertEqual(lines[0]["file"], archive)
        self.assertEqual(lines[0]["kind"], kind)
        self.assertIn(lines[0]["type"], type_names)
        self.assertEqual(lines[-1], {"end": "ok"})
        rows = lines[1:-1]
        members = expected_rows(oracle)
        # Names are whole: a ustar prefix and name, or the long name of GNU
        # tar's record before the member.
        self.assertEqual([raw(r["path"]) for r in rows], [os.fsencode(m.name) for m in members])
        for n, (row, m) in enumerate(zip(rows, members)):
            self.assertEqual(row["row"], n)
            self.assertEqual(row["size"], m.size)
            self.assertEqual(row["modified"], MTIME_SHOWN)
            if kind == "ustar":
                self.assertEqual((row["user"], row["group"]), ("alice", "staff"))
            else:
                # The old header's numeric fields as their octal text.
                self.assertEqual((row["user"], row["group"]), ("0003326", "0000062"))
        return rows

    def test_json_rows_match_the_archive_gnu_ustar(self):
        rows = self.check_json("ustar.tar", "ustar", "ustar.tar", ["Tar", "ustar", "POSIX ustar"])
        self.assertGreater(len(rows), 120)

    def test_json_rows_match_the_archive_gnu_format(self):
        # GNU's own magic: the names at the ustar offsets, as tar -tv shows them.
        self.check_json("gnu.tar", "ustar", "gnu.tar", ["Tar"])

    def test_json_rows_match_the_archive_v7(self):
        self.check_json("v7.tar", "oldtar", "v7.tar", ["Tar"])

    def test_json_rows_match_the_archive_bsdtar(self):
        need(BSDTAR, "bsdtar is not installed")
        tool(BSDTAR, "--format=ustar", "--uname", "alice", "--gname", "staff", "--uid", "1750",
             "--gid", "50", "-cf", "../bsd.tar", ".", cwd=os.path.join(Work.root, "src"))
        # bsdtar has no option for one time: give the files the time instead.
        self.check_json_times_free("bsd.tar")

    def check_json_times_free(self, archive):
        r = run(["list", archive, "--json"])
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = json_lines(r.stdout)
        self.assertEqual(lines[0]["kind"], "ustar")
        members = expected_rows(archive)
        rows = lines[1:-1]
        self.assertEqual([raw(r["path"]) for r in rows], [os.fsencode(m.name) for m in members])
        for row, m in zip(rows, members):
            self.assertEqual(row["size"], m.size)
            t = time.gmtime(m.mtime)
            shown = "%04d-%02d-%02d %02d:%02d:%02d" % (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour,
                                                      t.tm_min, t.tm_sec & ~1)
            self.assertEqual(row["modified"], shown)
            self.assertEqual((row["user"], row["group"]), ("alice", "staff"))

    def test_json_rows_match_the_archive_compressed(self):
        need(COMPRESS, "compress is not installed")
        compress_file("ustar.tar", "ustar.tar.Z")
        self.check_json("ustar.tar.Z", "ustar", "ustar.tar", ["Tar", "ustar", "POSIX ustar"])

    def test_dos_word_encodes_the_modified_time(self):
        rows = self.check_json("ustar.tar", "ustar", "ustar.tar", ["Tar", "ustar", "POSIX ustar"])
        dos = rows[0]["dos"]
        date, tm = dos >> 16, dos & 0xFFFF
        shown = "%04d-%02d-%02d %02d:%02d:%02d" % ((date >> 9) + 1980, (date >> 5) & 15, date & 31,
                                                  tm >> 11, (tm >> 5) & 63, (tm & 31) * 2)
        self.assertEqual(shown, MTIME_SHOWN)

    def test_table_is_aligned_and_counts_the_files(self):
        r = run(["list", "ustar.tar"])
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode("utf-8").splitlines()
        header = lines[0].split()
        self.assertEqual(header, ["Path", "Size", "Modified", "User", "Group"])
        members = expected_rows("ustar.tar")
        self.assertEqual(lines[-1], "%d files" % len(members))
        body = lines[1:-1]
        self.assertEqual(len(body), len(members))
        # Rows whose path fits the first column line their Size up with the title.
        size_end = lines[0].index("Size") + len("Size")
        for line, m in zip(body, members):
            if len(m.name) <= 25:
                self.assertEqual(line[:size_end].rstrip().split()[-1], str(m.size), line)
                self.assertTrue(line.startswith(m.name + " "), line)
            self.assertIn(MTIME_SHOWN, line)
            self.assertTrue(line.endswith("alice  staff") or line.endswith("alice       staff"),
                            line)

    def test_options_may_stand_before_the_archive(self):
        a = run(["list", "--json", "--page-size", "5", "ustar.tar"])
        b = run(["list", "ustar.tar", "--page-size=5", "--json"])
        self.assertEqual(a.returncode, 0, a.stderr)
        self.assertEqual(a.stdout, b.stdout)

    def test_paging_lists_what_one_call_lists(self):
        archives = ["ustar.tar", "gnu.tar"]
        if COMPRESS:
            compress_file("ustar.tar", "paged.tar.Z")
            archives.append("paged.tar.Z")
        for archive in archives:
            whole = run(["list", archive, "--json", "--page-size", "0"])
            self.assertEqual(whole.returncode, 0, whole.stderr)
            for size in ["1", "2", "7", "100000"]:
                paged = run(["list", archive, "--json", "--page-size", size])
                self.assertEqual(paged.returncode, 0, paged.stderr)
                self.assertEqual(paged.stdout, whole.stdout, "%s, page size %s" % (archive, size))
            default = run(["list", archive, "--json"])
            self.assertEqual(default.stdout, whole.stdout)

    def test_type_override_is_what_the_plugin_is_told(self):
        need(COMPRESS, "compress is not installed")
        compress_file("ustar.tar", "forced.tar.Z")
        r = run(["list", "forced.tar.Z", "--type", "tar", "--json"])
        self.assertEqual(r.returncode, 3)
        self.assertEqual(json_lines(r.stdout), [{"refused": -2}])
        r = run(["list", "ustar.tar", "--type", "compress"])
        self.assertEqual(r.returncode, 3)
        self.assertIn(b"ustar.tar", r.stderr)


class NamesTest(unittest.TestCase):
    """Names that are not plain ASCII: JSON keeps the bytes, the table shows them safely."""

    @classmethod
    def setUpClass(cls):
        need(HAVE_GNU_TAR and POSIX_HOST, "GNU tar and a POSIX file system are needed")
        d = os.path.join(Work.root, "names")
        os.makedirs(d, exist_ok=True)
        cls.names = [b"caf\xc3\xa9.txt", b"bad\xff\xfe.txt", b"tab\there.txt", b"esc\x1b[31m.txt",
                     b"quote\"back\\slash.txt", "\u65e5\u672c\u8a9e.txt".encode(),
                     "e\u0301cole.txt".encode()]
        for n in cls.names:
            write(os.path.join(os.fsencode(d), n), b"x")
        tool(GNU_TAR, "--format=ustar", "-cf", "../names.tar", *[os.fsdecode(n) for n in cls.names],
             cwd=d)

    def test_json_round_trips_raw_names(self):
        r = run(["list", "names.tar", "--json"])
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = json_lines(r.stdout)[1:-1]
        self.assertEqual([raw(row["path"]) for row in rows], self.names)
        text = r.stdout.decode("utf-8")
        self.assertIn('"bad\\udcff\\udcfe.txt"', text)
        self.assertIn('"caf\u00e9.txt"', text)
        self.assertIn('"tab\\there.txt"', text)

    def test_table_escapes_control_bytes(self):
        r = run(["list", "names.tar"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(b"\x1b", r.stdout)
        self.assertNotIn(b"\t", r.stdout)
        self.assertIn(b"esc\\x1b[31m.txt", r.stdout)
        self.assertIn(b"bad\\xff\\xfe.txt", r.stdout)
        self.assertIn("caf\u00e9.txt".encode(), r.stdout)

    def test_table_columns_line_up_in_terminal_cells(self):
        # A CJK character takes two cells, a combining mark none: the
        # Modified column starts at the same cell on every line.
        import unicodedata
        def cells(text):
            return sum(0 if unicodedata.combining(c) else
                       2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)
        r = run(["list", "names.tar"])
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()[:-1]
        starts = set()
        for line in lines:
            at = re.search(r"Modified|\d{4}-\d\d-\d\d ", line).start()
            starts.add(cells(line[:at]))
        self.assertEqual(len(starts), 1, lines)

    def test_extract_by_raw_path(self):
        need(not WIN32, "a Win32 command line does not carry bytes outside its code page")
        r = run([b"extract", b"names.tar", b"--path", b"bad\xff\xfe.txt"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"x")


def make_tar(path, members, fmt=tarfile.PAX_FORMAT, encoding="utf-8"):
    """Writes the tar archive `path` of `members`, (name, bytes) pairs."""
    with tarfile.open(path, "w", format=fmt, encoding=encoding) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = MTIME_EPOCH
            t.addfile(info, io.BytesIO(data))


def files_below(folder):
    """{relative path: content} of the files below `folder`, names as the
    Linux file system holds them, decoded as UTF-8 (as wine writes them)."""
    found = {}
    # Walked by folder descriptors (a path of 2,047 folders is longer than
    # Linux takes whole), without recursion; a folder's descriptor closes
    # once each of its folders is open, so a long chain holds few open.
    top = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    pending = [(top, b"")]
    while pending:
        fd, rel = pending.pop()
        subfolders = []
        for entry in os.scandir(fd):
            path = os.path.join(rel, os.fsencode(entry.name)) if rel else os.fsencode(entry.name)
            if entry.is_dir(follow_symlinks=False):
                subfolders.append((entry.name, path))
                continue
            f = os.open(entry.name, os.O_RDONLY, dir_fd=fd)
            with os.fdopen(f, "rb") as handle:
                found[path.decode("utf-8", "surrogateescape")] = handle.read()
        for name, path in subfolders:
            pending.append((os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd), path))
        os.close(fd)
    return found


def read_terminal(master):
    """Everything a pseudo-terminal's other side writes, until it is closed
    (a read then fails with EIO or gives nothing)."""
    seen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            return seen
        if not chunk:
            return seen
        seen += chunk


def on_a_terminal(args, env=None, cwd=None):
    """Runs `args` with standard input, output and error on a pseudo-terminal
    (under wine: a console); everything the terminal received."""
    import pty
    master, slave = pty.openpty()
    environment = dict(os.environ, **(env or {}))
    p = subprocess.Popen(args, cwd=cwd or Work.root, stdin=slave, stdout=slave, stderr=slave,
                         env=environment)
    os.close(slave)
    seen = read_terminal(master)
    os.close(master)
    p.wait(timeout=120)
    return seen


class WindowsNamesTest(unittest.TestCase):
    """Names as a Windows user meets them: UTF-8 and old Latin-1 names land as
    listed, names Windows forbids are written with '_', devices and case twins
    are never silent; the program, its input and its output in folders whose
    names are outside the ANSI code page; paths of 2,047 folders. Natively the
    same archives land byte for byte, with every name as it is."""

    # The Unix locale wine takes its file names' encoding from.
    ENV = {"LC_ALL": "C.UTF-8"}
    MEMBERS = [("été.txt", b"latin\n"), ("中文/文件.txt", b"cjk\n"), ("emoji 😀.txt", b"emoji\n"),
               ("Report.txt", b"first\n"), ("report.txt", b"second\n"),
               ('odd:*?"<>|\x01.txt', b"odd\n"), ("nul .txt", b"device\n"), ("con.log", b"con\n"),
               ("dir\\back.txt", b"back\n")]

    @classmethod
    def setUpClass(cls):
        make_tar(os.path.join(Work.root, "unicode.tar"), cls.MEMBERS)
        # An old archive's name in Latin-1, not UTF-8: "caf\xe9.txt".
        make_tar(os.path.join(Work.root, "latin1.tar"), [("caf\xe9.txt", b"latin-1\n")],
                 fmt=tarfile.USTAR_FORMAT, encoding="latin-1")

    def run_here(self, args, **kw):
        return run(args, env=self.ENV, **kw)

    def test_members_land_under_the_names_listed(self):
        out = fresh_folder("names-out")
        r = self.run_here(["extract", "unicode.tar", "--all", "-C", out, "--quiet"])
        err = r.stderr.decode("utf-8")
        got = files_below(out)
        if not WIN32:
            self.assertEqual(r.returncode, 0, err)
            self.assertEqual(got, dict(self.MEMBERS))
            return
        self.assertEqual(r.returncode, 1, err)
        self.assertEqual(got, {"été.txt": b"latin\n", "中文/文件.txt": b"cjk\n",
                               "emoji 😀.txt": b"emoji\n", "Report.txt": b"first\n",
                               "odd________.txt": b"odd\n", "dir/back.txt": b"back\n"})
        lines = err.splitlines()
        self.assertEqual(len(lines), 4, err)
        # The second twin is not written, and the message names both.
        twin = [l for l in lines if "'report.txt'" in l]
        self.assertEqual(len(twin), 1, err)
        self.assertIn("'Report.txt'", twin[0])
        renamed = [l for l in lines if "is written as" in l]
        self.assertEqual(len(renamed), 1, err)
        self.assertIn("'odd:*?\"<>|\\x01.txt'", renamed[0])
        self.assertIn("odd________.txt", renamed[0])
        for name in ("nul .txt", "con.log"):
            line = [l for l in lines if "'%s'" % name in l]
            self.assertEqual(len(line), 1, err)
            self.assertIn("device name", line[0])

    def test_a_later_member_of_the_same_name_replaces_the_earlier(self):
        make_tar(os.path.join(Work.root, "same.tar"),
                 [("Same.txt", b"one\n"), ("./Same.txt", b"two\n")])
        out = fresh_folder("same-out")
        r = self.run_here(["extract", "same.tar", "--all", "-C", out, "--quiet"])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(files_below(out), {"Same.txt": b"two\n"})

    def test_a_latin1_name_lands_in_the_ansi_code_page(self):
        out = fresh_folder("latin1-out")
        r = self.run_here(["extract", "latin1.tar", "--all", "-C", out, "--quiet"])
        self.assertEqual(r.returncode, 0, r.stderr)
        # Code page 1252 in the test's wine prefix, as on a US Windows.
        name = "café.txt" if WIN32 else "caf\udce9.txt"
        self.assertEqual(files_below(out), {name: b"latin-1\n"})

    def test_path_takes_a_name_as_the_listing_shows_it(self):
        cases = [("unicode.tar", "été.txt", b"latin\n"), ("unicode.tar", "中文/文件.txt", b"cjk\n")]
        if WIN32:
            cases += [("unicode.tar", "中文\\文件.txt", b"cjk\n"),
                      ("latin1.tar", "caf\\xe9.txt", b"latin-1\n")]
        for archive, path, content in cases:
            listed = run(["list", archive]).stdout.decode("utf-8")
            shown = path.replace("\\", "/") if "\\x" not in path else path
            self.assertIn(shown, listed, path)
            r = self.run_here(["extract", archive, "--path", path])
            self.assertEqual((r.returncode, r.stdout), (0, content), (path, r.stderr))

    def test_program_input_and_output_outside_the_code_page(self):
        base = fresh_folder("中文 Über")
        program = os.path.join(base, "bin", os.path.basename(FLTHOST))
        plugin = "tarflt.dll" if WIN32 else "libtarflt.so"
        os.makedirs(os.path.dirname(program))
        shutil.copy(FLTHOST, program)
        shutil.copy(os.path.join(os.path.dirname(FLTHOST), plugin), os.path.dirname(program))
        os.makedirs(os.path.join(base, "in"))
        shutil.copy(os.path.join(Work.root, "unicode.tar"), os.path.join(base, "in", "档案 ü.tar"))
        archive = os.path.join("中文 Über", "in", "档案 ü.tar")

        def flthost(*args):
            return subprocess.run(EMULATOR + [program] + list(args), cwd=Work.root,
                                  capture_output=True, timeout=120, env=dict(os.environ, **self.ENV))
        r = flthost("list", archive, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json_lines(r.stdout)[0]["file"], archive)
        self.assertEqual(json_lines(r.stdout)[1]["path"], "été.txt")
        r = flthost("extract", archive, "--path", "中文/文件.txt", "-o",
                    os.path.join("中文 Über", "out", "ü.txt"))
        self.assertEqual(r.returncode, 2, r.stderr)  # the folder "out" is not there yet
        self.assertIn("中文 Über".encode(), r.stderr)
        r = flthost("extract", archive, "--all", "-C", os.path.join("中文 Über", "out"), "--quiet")
        self.assertIn(r.returncode, (0, 1), r.stderr)
        self.assertEqual(files_below(os.path.join(base, "out"))["中文/文件.txt"], b"cjk\n")
        r = flthost("extract", archive, "--path", "中文/文件.txt", "-o",
                    os.path.join("中文 Über", "out", "ü.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(os.path.join("中文 Über", "out", "ü.txt")), b"cjk\n")
        # A message names the path as the user spelled it.
        missing = os.path.join("中文 Über", "in", "none ü.tar")
        r = flthost("list", missing)
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.decode("utf-8").startswith("flthost: %s: cannot open: " % missing),
                        r.stderr)

    def test_messages_name_the_cause_once(self):
        r = run(["list", "unicode.tar", "--filter", "no-such-plugin.lib"])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr.count(b"no-such-plugin.lib"), 1, r.stderr)
        if not WIN32:
            return
        r = run(["extract", "unicode.tar", "--row", "0", "-o", "Q:\\x.txt"])
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (2, "flthost: Q:\\x.txt: cannot open the folder Q:\\: there is no drive Q:\n"))
        make_tar(os.path.join(Work.root, "long-name.tar"), [("d/" + "n" * 264, b"x")])
        r = run(["extract", "long-name.tar", "--all", "-C", fresh_folder("long-name-out")])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"longer than 255 characters (264)", r.stderr)

    def test_the_console_shows_every_character(self):
        need(POSIX_HOST, "a pseudo-terminal")
        seen = on_a_terminal(EMULATOR + [FLTHOST, "list", "unicode.tar"], env=self.ENV)
        # Wine's console passes UTF-16 on to the terminal as UTF-8. Bytes
        # written raw would come out read in code page 437 ("Ã©" for "é").
        for name in ("été.txt", "中文/文件.txt", "Report.txt"):
            self.assertIn(name.encode(), seen, seen[-2000:])
        self.assertNotIn("Ã".encode(), seen)
        self.assertNotIn("├".encode(), seen)
        seen = on_a_terminal(EMULATOR + [FLTHOST, "list", "中文 none ü.tar"], env=self.ENV)
        self.assertIn("flthost: 中文 none ü.tar: cannot open".encode(), seen, seen[-2000:])

    def test_case_twins_in_a_folder_that_folds_case(self):
        need(not WIN32 and POSIX_HOST and shutil.which("unshare") and os.path.exists("/dev/fuse"),
             "a native build, unshare and FUSE")
        need(subprocess.run(["/usr/bin/python3", "-c", "import fusepy"],
                            capture_output=True).returncode == 0, "fusepy (python3-fusepy)")
        # A folder that folds case, as Windows and macOS folders do, made by
        # a small FUSE file system in a mount namespace of its own (the
        # mount goes away with it, however the test ends).
        backing = fresh_folder("casefold-backing")
        mount = fresh_folder("casefold-mount")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "casefold_fs.py")
        shell = (
            '/usr/bin/python3 "$1" "$2" "$3" & fs=$!; '
            'for i in $(seq 200); do mountpoint -q "$3" && break; sleep 0.05; done; '
            'mountpoint -q "$3" || { kill $fs; exit 77; }; '
            '"$4" extract unicode.tar --all -C "$3/out" --quiet; rc=$?; '
            'umount "$3"; wait $fs; exit $rc')
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell,
                            "sh", script, backing, mount, FLTHOST],
                           cwd=Work.root, capture_output=True, timeout=120)
        need(r.returncode != 77, "FUSE cannot mount here: %s" % r.stderr.decode()[-200:])
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        self.assertEqual(err, "flthost: unicode.tar: not extracting 'report.txt': it would replace "
                              "%s/out/report.txt, written for 'Report.txt', since the folder does "
                              "not tell the two names apart\n" % mount)
        got = files_below(os.path.join(backing, "out"))
        self.assertEqual(got["Report.txt"], b"first\n")
        self.assertEqual(len(got), len(self.MEMBERS) - 1)

    def test_2047_nested_folders(self):
        out = fresh_folder("deep-out")
        levels = 2047
        if WIN32:
            # Wine opens and renames a file by its whole Unix path, through
            # the drive's link in the prefix (PREFIX/dosdevices/z:/...), and
            # Linux takes paths of up to 4095 bytes: below `out`, with room
            # for the temporary name, that is less than 2,047 levels.
            prefix = os.environ.get("TARFLT_WINEPREFIX") or (EMULATOR[1] if len(EMULATOR) > 1 else "")
            above = len(os.path.realpath(prefix)) + len("/dosdevices/z:") if prefix else 200
            levels = min(levels, (4095 - above - len(os.path.realpath(out)) - 64) // 2)
        path = "d/" * levels + "f"
        make_tar(os.path.join(Work.root, "deep.tar"),
                 [(path, b"deep\n"), ("d/" * (levels - 1) + "g", b"beside\n")])
        r = run(["extract", "deep.tar", "--all", "-C", out, "--quiet"], timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr[-500:])
        self.assertEqual(files_below(out), {path: b"deep\n", "d/" * (levels - 1) + "g": b"beside\n"})
        if not WIN32:
            self.assertEqual(len(path), 4095)
        remove_tree(out)


class CompressedTextTest(unittest.TestCase):
    """A .Z file whose content is not a tar archive: one row, its own name."""

    @classmethod
    def setUpClass(cls):
        need(COMPRESS, "compress is not installed")
        compress_file("notes.txt", "notes.txt.Z")

    def test_lists_one_row_with_the_file_name(self):
        r = run(["list", "notes.txt.Z", "--json"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json_lines(r.stdout), [
            {"file": "notes.txt.Z", "type": "UNIX Compress", "kind": "notar"},
            {"row": 0, "path": "notes.txt.Z"},
            {"end": "ok"},
        ])
        r = run(["list", "notes.txt.Z"])
        self.assertEqual(r.stdout.decode().splitlines(), ["Path", "notes.txt.Z", "1 file"])

    def test_extracts_the_whole_content(self):
        with open(os.path.join(Work.root, "notes.txt"), "rb") as f:
            content = f.read()
        r = run(["extract", "notes.txt.Z", "--row", "0"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, content)
        r = run(["extract", "notes.txt.Z", "--path", "notes.txt.Z", "-o", "notes.out"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(Work.root, "notes.out"), "rb") as f:
            self.assertEqual(f.read(), content)

    def test_all_writes_the_content_under_the_name_without_Z(self):
        with open(os.path.join(Work.root, "notes.txt"), "rb") as f:
            content = f.read()
        # From a file the ".Z" goes, as uncompress names it; standard input
        # has no name, so its content is written as "stdin".
        for source, folder, name in (("file", "all-notes", "notes.txt"),
                                     ("stdin", "all-stdin", "stdin")):
            if source == "file":
                r = run(["extract", "notes.txt.Z", "--all", "-C", folder])
            else:
                with open(os.path.join(Work.root, "notes.txt.Z"), "rb") as f:
                    r = run(["extract", "-", "--all", "-C", folder], stdin=f)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.listdir(os.path.join(Work.root, folder)), [name], source)
            with open(os.path.join(Work.root, folder, name), "rb") as f:
                self.assertEqual(f.read(), content, source)
            self.assertIn(name + "\n", r.stdout.decode(), source)


class RefusalTest(unittest.TestCase):
    """Files the plug-in refuses: exit status 3, the status, and why."""

    def refused(self, name, *reason):
        r = run(["list", name, "--json"])
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(json_lines(r.stdout), [{"refused": -2}])
        err = r.stderr.decode()
        self.assertEqual(len(err.strip().splitlines()), 1, err)
        self.assertIn(name, err)
        for part in reason:
            self.assertIn(part, err)
        r = run(["list", name])
        self.assertEqual(r.returncode, 3)
        self.assertEqual(r.stdout, b"")

    def test_gzip_file_is_refused_as_gzip(self):
        need(GZIP, "gzip is not installed")
        with open(os.path.join(Work.root, "notes.txt.gz"), "wb") as out:
            subprocess.run([GZIP, "-c", "notes.txt"], cwd=Work.root, stdout=out, check=True)
        self.refused("notes.txt.gz", "gzip")

    def test_text_file_is_not_a_tar_archive(self):
        self.refused("plain.txt", "not a tar archive")

    def test_empty_file_is_not_a_tar_archive(self):
        write(os.path.join(Work.root, "empty.tar"), b"")
        self.refused("empty.tar", "not a tar archive")

    def test_width_outside_the_range_is_named(self):
        write(os.path.join(Work.root, "wide.Z"), b"\x1f\x9d\x91" + b"\x00" * 64)
        self.refused("wide.Z", "widest code width 17 is not supported")

    def test_damaged_first_codes_are_named(self):
        write(os.path.join(Work.root, "damaged.Z"), b"\x1f\x9d\x90" + b"\xff" * 64)
        self.refused("damaged.Z", "damaged first codes")


class ExtractTest(unittest.TestCase):
    """extract one member: to a file or standard output, by row or path."""

    @classmethod
    def setUpClass(cls):
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        gnu_tar("x.tar", "ustar", "hello.txt", "dir", cwd=os.path.join(Work.root, "src"))
        shutil.move(os.path.join(Work.root, "src/x.tar"), os.path.join(Work.root, "x.tar"))
        cls.members = expected_rows("x.tar")

    def original(self, name):
        with open(os.path.join(Work.root, "src", name), "rb") as f:
            return f.read()

    def leftovers(self, folder):
        return [n for n in os.listdir(os.path.join(Work.root, folder)) if ".flthost-" in n]

    def test_each_row_to_standard_output(self):
        archives = ["x.tar"]
        if COMPRESS:
            compress_file("x.tar", "x.tar.Z")
            archives.append("x.tar.Z")
        for archive in archives:
            for n, m in enumerate(self.members):
                r = run(["extract", archive, "--row", str(n)])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, self.original(m.name), "%s row %d" % (archive, n))

    def test_path_to_a_file_replaces_it_and_leaves_no_temporary(self):
        os.makedirs(os.path.join(Work.root, "outdir"), exist_ok=True)
        write(os.path.join(Work.root, "outdir/data.out"), b"old content")
        r = run(["extract", "x.tar", "--path", "dir/data.bin", "-o", "outdir/data.out"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(Work.root, "outdir/data.out"), "rb") as f:
            self.assertEqual(f.read(), self.original("dir/data.bin"))
        self.assertEqual(self.leftovers("outdir"), [])

    def test_empty_and_exact_piece_members(self):
        for name in ("dir/empty", "dir/exact8192"):
            r = run(["extract", "x.tar", "--path", name, "-o", "piece.out", "--quiet"])
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(Work.root, "piece.out"), "rb") as f:
                self.assertEqual(f.read(), self.original(name))

    def test_path_takes_the_first_row_with_it(self):
        src = os.path.join(Work.root, "dup")
        write(os.path.join(src, "same.txt"), b"first\n")
        gnu_tar("../dup.tar", "ustar", "same.txt", cwd=src)
        write(os.path.join(src, "same.txt"), b"second\n")
        tool(GNU_TAR, "--format=ustar", "-rf", "../dup.tar", "same.txt", cwd=src)
        r = run(["extract", "dup.tar", "--path", "same.txt"])
        self.assertEqual((r.returncode, r.stdout), (0, b"first\n"), r.stderr)
        r = run(["extract", "dup.tar", "--row", "1"])
        self.assertEqual((r.returncode, r.stdout), (0, b"second\n"), r.stderr)

    def test_missing_row_or_path_is_a_usage_error(self):
        r = run(["extract", "x.tar", "--row", str(len(self.members))])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"x.tar", r.stderr)
        r = run(["extract", "x.tar", "--path", "no/such/member", "-o", "never.out"])
        self.assertEqual(r.returncode, 2)
        self.assertFalse(os.path.exists(os.path.join(Work.root, "never.out")))
        self.assertEqual(self.leftovers("."), [])


class DamagedTest(unittest.TestCase):
    """A truncated archive: rows before the damage, exit 1, and the partial-output rule."""

    @classmethod
    def setUpClass(cls):
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        gnu_tar("whole.tar", "ustar", "hello.txt", "dir/data.bin", "dir/exact8192",
                cwd=os.path.join(Work.root, "src"))
        shutil.move(os.path.join(Work.root, "src/whole.tar"), os.path.join(Work.root, "whole.tar"))
        with open(os.path.join(Work.root, "whole.tar"), "rb") as f:
            data = f.read()
        # Cut inside dir/data.bin: header of hello.txt, its block, the next
        # header and 10000 of the 20000 bytes.
        write(os.path.join(Work.root, "cut.tar"), data[:512 * 3 + 10000])
        with open(os.path.join(Work.root, "src/dir/data.bin"), "rb") as f:
            cls.data = f.read()

    def test_listing_shows_the_rows_before_the_damage_and_fails(self):
        r = run(["list", "cut.tar", "--json"])
        self.assertEqual(r.returncode, 1)
        lines = json_lines(r.stdout)
        self.assertEqual(lines[-1], {"end": "failed"})
        self.assertEqual([row["path"] for row in lines[1:-1]], ["hello.txt", "dir/data.bin"])
        err = r.stderr.decode()
        self.assertIn("cut.tar", err)
        self.assertIn("damaged or truncated", err)
        r = run(["list", "cut.tar"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout.decode().splitlines()[-1], "2 files")

    def test_failed_extraction_removes_the_output(self):
        r = run(["extract", "cut.tar", "--row", "1", "-o", "cut.out"])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"cut.tar", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(Work.root, "cut.out")))
        self.assertEqual([n for n in os.listdir(Work.root) if ".flthost-" in n], [])

    def test_keep_partial_keeps_the_bytes_written(self):
        r = run(["extract", "cut.tar", "--row", "1", "-o", "kept.out", "--keep-partial"])
        self.assertEqual(r.returncode, 1)
        with open(os.path.join(Work.root, "kept.out"), "rb") as f:
            kept = f.read()
        self.assertLess(len(kept), len(self.data))
        self.assertEqual(kept, self.data[:len(kept)])

    def test_failed_extraction_to_standard_output_fails(self):
        r = run(["extract", "cut.tar", "--path", "dir/data.bin"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, self.data[:len(r.stdout)])

    def test_rows_before_the_damage_still_extract(self):
        r = run(["extract", "cut.tar", "--row", "0"])
        self.assertEqual((r.returncode, r.stdout), (0, b"hello, world\n"), r.stderr)


class LimitsTest(unittest.TestCase):
    """The limits of the plug-in: each refused or ended plainly, with its cause."""

    @classmethod
    def setUpClass(cls):
        def member(t, name, data):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = MTIME_EPOCH
            t.addfile(info, io.BytesIO(data))
        with tarfile.open(os.path.join(Work.root, "toolong.tar"), "w", format=tarfile.PAX_FORMAT) as t:
            member(t, "first.txt", b"first\n")
            member(t, "d/" + "p" * 32766, b"one byte too long\n")
            member(t, "after.txt", b"after\n")
        with tarfile.open(os.path.join(Work.root, "longname.tar"), "w", format=tarfile.PAX_FORMAT) as t:
            member(t, "ok.txt", b"ok\n")
            member(t, "d/" + "n" * 300, b"a file name of 300 bytes\n")
            member(t, "also.txt", b"also\n")

    def test_a_path_longer_than_the_plugin_keeps_ends_the_listing_and_says_why(self):
        r = run(["list", "toolong.tar", "--json"])
        self.assertEqual(r.returncode, 1)
        lines = json_lines(r.stdout)
        self.assertEqual([row["path"] for row in lines[1:-1]], ["first.txt"])
        self.assertEqual(lines[-1], {"end": "failed"})
        err = r.stderr.decode()
        self.assertIn("(last: first.txt)", err)
        self.assertIn("longer than 32767 bytes", err)
        self.assertNotIn("damaged", err)

    def test_a_name_the_system_cannot_create_fails_that_member_only(self):
        need(POSIX_HOST and not WIN32, "the 255-byte name limit of a POSIX file system")
        target = fresh_folder("longname-out")
        r = run(["extract", "longname.tar", "--all", "-C", target, "--quiet"])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"File name too long", r.stderr)
        found = sorted(os.path.relpath(os.path.join(d, f), target)
                       for d, _, files in os.walk(target) for f in files)
        self.assertEqual(found, ["also.txt", "ok.txt"])

    def test_a_file_of_4_gib_is_refused_as_too_large(self):
        big = os.path.join(Work.root, "big.tar")
        shutil.copy(os.path.join(Work.root, "longname.tar"), big)
        with open(big, "r+b") as f:
            f.truncate(2 ** 32)  # sparse: the zeros are not written
        try:
            r = run(["list", "big.tar"])
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"too large", r.stderr)
            self.assertIn(b"32-bit", r.stderr)
        finally:
            os.remove(big)


class ExtractAllTest(unittest.TestCase):
    """extract --all -C DIR: the whole tree, and nothing outside DIR."""

    @classmethod
    def setUpClass(cls):
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        gnu_tar("tree.tar", "ustar", "hello.txt", "dir", "many", "segment00",
                cwd=os.path.join(Work.root, "src"))
        shutil.move(os.path.join(Work.root, "src/tree.tar"), os.path.join(Work.root, "tree.tar"))

    def test_extracts_every_member(self):
        archives = ["tree.tar"]
        if COMPRESS:
            compress_file("tree.tar", "tree.tar.Z")
            archives.append("tree.tar.Z")
        for archive in archives:
            out = "all-" + archive.replace(".", "-")
            r = run(["extract", archive, "--all", "-C", out, "--quiet"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"")
            for m in expected_rows("tree.tar"):
                with open(os.path.join(Work.root, out, m.name), "rb") as f, \
                        open(os.path.join(Work.root, "src", m.name), "rb") as g:
                    self.assertEqual(f.read(), g.read(), m.name)
            for folder, _, files in os.walk(os.path.join(Work.root, out)):
                self.assertEqual([n for n in files if ".flthost-" in n], [])

    def test_hostile_paths_are_refused(self):
        need(POSIX_HOST and not WIN32, "symbolic links and absolute POSIX paths")
        base = os.path.join(Work.root, "hostile")
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(os.path.join(base, "in/link"))
        os.makedirs(os.path.join(base, "abs"))
        write(os.path.join(base, "x"), b"escaped by ..\n")
        write(os.path.join(base, "y"), b"escaped by a later ..\n")
        write(os.path.join(base, "abs/x"), b"escaped by an absolute path\n")
        write(os.path.join(base, "in/safe.txt"), b"safe\n")
        write(os.path.join(base, "in/link/evil"), b"escaped through a link\n")
        absolute = os.path.join(base, "abs/x")
        # -P keeps the leading "/" and the "..": the archive holds them as written.
        os.makedirs(os.path.join(base, "in/sub"), exist_ok=True)
        tool(GNU_TAR, "--format=ustar", "-P", "-cf", "../hostile.tar", "../x", absolute,
             "safe.txt", "link/evil", "sub/../../y", cwd=os.path.join(base, "in"))
        names = [m.name for m in expected_rows("hostile/hostile.tar")]
        self.assertIn(absolute, names)
        self.assertIn("../x", names)
        # The target: a link inside it leads out, to a folder beside it.
        target = os.path.join(base, "target")
        outside = os.path.join(base, "outside")
        os.makedirs(target)
        os.makedirs(outside)
        os.symlink("../outside", os.path.join(target, "link"))
        for f in ("x", "y", "abs/x"):
            os.remove(os.path.join(base, f))

        r = run(["extract", "hostile/hostile.tar", "--all", "-C", "hostile/target"])
        self.assertEqual(r.returncode, 1, r.stderr)
        err = r.stderr.decode()
        for name in ("../x", absolute, "link/evil", "sub/../../y"):
            self.assertIn("'%s'" % name, err)
        self.assertEqual(len(err.strip().splitlines()), 4, err)
        with open(os.path.join(target, "safe.txt"), "rb") as f:
            self.assertEqual(f.read(), b"safe\n")
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse(os.path.exists(os.path.join(base, "x")))
        self.assertFalse(os.path.exists(os.path.join(base, "y")))
        self.assertFalse(os.path.exists(absolute))
        self.assertEqual(sorted(os.listdir(target)), ["link", "safe.txt"])

    def test_symlink_as_the_file_itself_is_refused(self):
        need(POSIX_HOST and not WIN32, "symbolic links")
        base = os.path.join(Work.root, "filelink")
        shutil.rmtree(base, ignore_errors=True)
        write(os.path.join(base, "in/victim.txt"), b"archive bytes\n")
        gnu_tar("../f.tar", "ustar", "victim.txt", cwd=os.path.join(base, "in"))
        write(os.path.join(base, "precious"), b"keep me\n")
        os.makedirs(os.path.join(base, "target"))
        os.symlink("../precious", os.path.join(base, "target/victim.txt"))
        r = run(["extract", "filelink/f.tar", "--all", "-C", "filelink/target", "--quiet"])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"victim.txt", r.stderr)
        with open(os.path.join(base, "precious"), "rb") as f:
            self.assertEqual(f.read(), b"keep me\n")


def ustar_header(name, size, mtime=MTIME_EPOCH):
    """A ustar header block for a regular file `name` (bytes, at most 100)."""
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b"0000644\0"
    h[108:116] = b"0001750\0"
    h[116:124] = b"0000062\0"
    h[124:136] = b"%011o\0" % size
    h[136:148] = b"%011o\0" % mtime
    h[148:156] = b" " * 8
    h[156] = ord("0")
    h[257:265] = b"ustar\x0000"
    h[265:270] = b"alice"
    h[297:302] = b"staff"
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)


class ManyFilesTest(unittest.TestCase):
    """An archive of 100,000 files, well past the 65,536 row numbers of the
    save data: every row is listed and extracted, by number and with --all."""

    FILES = 100000

    @classmethod
    def setUpClass(cls):
        need(not WIN32, "100,000 files: too slow to create under wine; the Win32 build "
                        "passes rows past 65,535 in its unit tests")
        parts = []
        for i in range(cls.FILES):
            data = b"file %d\n" % i if i % 997 == 0 or i == cls.FILES - 1 else b""
            parts.append(ustar_header(b"d%03d/f%06d" % (i // 1000, i), len(data)))
            if data:
                parts.append(data + bytes(-len(data) % 512))
        parts.append(bytes(1024))
        write(os.path.join(Work.root, "many.tar"), b"".join(parts))
        cls.archives = ["many.tar"]
        if COMPRESS:
            compress_file("many.tar", "many.tar.Z")
            cls.archives.append("many.tar.Z")

    def test_every_row_is_listed_and_extracted(self):
        for archive in self.archives:
            r = run(["list", archive])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout.endswith(b"\n100000 files\n"), r.stdout[-40:])
            for row in (65535, 65536, 99999):
                r = run(["extract", archive, "--row", str(row)])
                expect = b"file %d\n" % row if row % 997 == 0 or row == 99999 else b""
                self.assertEqual((r.returncode, r.stdout), (0, expect), (archive, row, r.stderr))
            r = run(["extract", archive, "--path", "d099/f099999"])
            self.assertEqual((r.returncode, r.stdout), (0, b"file 99999\n"), r.stderr)
        # Writing 100,000 files takes most of the time: once, from the
        # compressed archive when there is one.
        archive = self.archives[-1]
        out = fresh_folder("many-" + archive.replace(".", "-"))
        r = run(["extract", archive, "--all", "-C", out])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.endswith(b"100000 of 100000 files extracted to %s\n"
                                          % out.encode()), r.stdout[-80:])
        names = [f for _, _, fs in os.walk(out) for f in fs]
        self.assertEqual(len(names), self.FILES)
        for i in (0, 65536 - 65536 % 997, 99999):
            with open(os.path.join(out, "d%03d" % (i // 1000), "f%06d" % i), "rb") as f:
                self.assertEqual(f.read(), b"file %d\n" % i)
        shutil.rmtree(out)


def member_blocks(name, data, typeflag=b"0", linkname=""):
    """A ustar member: its header and its data padded to whole blocks."""
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.type = typeflag
    info.linkname = linkname
    info.mtime = MTIME_EPOCH
    return info.tobuf(format=tarfile.USTAR_FORMAT) + data + bytes(-len(data) % 512)


def as_z(data):
    """`data` compressed in the compress format (16 bits, no clear codes)."""
    return pack_codes(lzw_encode(data, 16))


class GlobalHeadersTest(unittest.TestCase):
    """Many pax global headers: each member is written as its own position says."""

    def test_extract_all_after_seventeen_global_headers_and_a_global_size(self):
        # 17 'g' headers before the first member of 18 bytes and before each
        # of 17 more, then a 'g' header that sets size=3000 for the last.
        files, parts = [], []
        for i in range(17):
            parts.append(tarfile.TarInfo.create_pax_global_header({"uname": "u%d" % i}))
        files.append(("first.txt", b"eighteen bytes: ok"))
        for i in range(17):
            files.append(("m%02d.txt" % i, ("member %d\n" % i).encode() * (i + 1)))
        files.append(("big.bin", bytes(range(256)) * 11 + bytes(184)))
        for n, (name, data) in enumerate(files):
            if 1 <= n <= 17:
                parts.append(tarfile.TarInfo.create_pax_global_header({"uname": "v%d" % n}))
            if name == "big.bin":
                parts.append(tarfile.TarInfo.create_pax_global_header({"size": "3000"}))
            parts.append(member_blocks(name, data))
        tar = b"".join(parts) + bytes(1024)
        self.assertEqual(len(files[0][1]), 18)
        self.assertEqual(len(files[-1][1]), 3000)
        write(os.path.join(Work.root, "globals.tar"), tar)
        write(os.path.join(Work.root, "globals.tar.Z"), as_z(tar))
        for archive in ("globals.tar", "globals.tar.Z"):
            out = "all-" + archive.replace(".", "-")
            r = run(["extract", archive, "--all", "-C", out, "--quiet"])
            self.assertEqual(r.returncode, 0, r.stderr)
            for name, data in files:
                with open(os.path.join(Work.root, out, name), "rb") as f:
                    self.assertEqual(f.read(), data, archive + ": " + name)


class MissingLinkTargetTest(unittest.TestCase):
    """A hard link whose target is not in the archive before it."""

    @classmethod
    def setUpClass(cls):
        tar = (member_blocks("a.txt", b"alpha\n") +
               member_blocks("lost", b"", typeflag=tarfile.LNKTYPE, linkname="absent") +
               member_blocks("b.txt", b"beta\n") + bytes(1024))
        write(os.path.join(Work.root, "links.tar"), tar)

    def test_extraction_names_the_cause(self):
        message = b"lost is a hard link to no file listed before it in the archive"
        r = run(["extract", "links.tar", "--all", "-C", "links-out"])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(message, r.stderr)
        self.assertNotIn(b"damaged", r.stderr)
        self.assertIn(b"2 of 3 files extracted", r.stdout)
        self.assertEqual(sorted(os.listdir(os.path.join(Work.root, "links-out"))), ["a.txt", "b.txt"])
        r = run(["extract", "links.tar", "--path", "lost", "-o", "lost.out"])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(message, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(Work.root, "lost.out")))


class ReplacedLinkTargetTest(unittest.TestCase):
    """Regression: a hard link to "a" after a file "a" and then a symbolic link "a" listed at
    the file's 3 bytes and extracted them, though "a" names the symbolic link there."""

    @classmethod
    def setUpClass(cls):
        tar = (member_blocks("a", b"old") +
               member_blocks("a", b"", typeflag=tarfile.SYMTYPE, linkname="elsewhere") +
               member_blocks("l", b"", typeflag=tarfile.LNKTYPE, linkname="a") + bytes(1024))
        write(os.path.join(Work.root, "replaced.tar"), tar)
        write(os.path.join(Work.root, "replaced.tar.Z"), as_z(tar))

    def test_the_link_has_no_data(self):
        for archive in ("replaced.tar", "replaced.tar.Z"):
            r = run(["list", archive, "--json"])
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = [(x["path"], x["size"]) for x in json_lines(r.stdout) if "row" in x]
            self.assertEqual(rows, [("a", 3), ("l", 0)], archive)
            out = os.path.join(Work.root, "replaced.out")
            r = run(["extract", archive, "--row", "1", "-o", "replaced.out"])
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(b"l is a hard link to no file listed before it in the archive", r.stderr)
            self.assertFalse(os.path.exists(out), archive)


class ZeroStartTest(unittest.TestCase):
    """A .Z whose content starts with a zero block but holds no tar archive."""

    def test_a_disk_image_starting_with_zeros_is_one_row_of_its_whole_content(self):
        image = bytes(4096) + b"".join(b"sector %d\n" % i for i in range(3000))
        write(os.path.join(Work.root, "disk.img.Z"), as_z(image))
        r = run(["list", "disk.img.Z", "--json"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json_lines(r.stdout)[1:], [{"row": 0, "path": "disk.img.Z"}, {"end": "ok"}])
        r = run(["extract", "disk.img.Z", "--all", "-C", "zero-out", "--quiet"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(Work.root, "zero-out", "disk.img"), "rb") as f:
            self.assertEqual(f.read(), image)
        if COMPRESS:
            out = subprocess.run([COMPRESS, "-dc", "disk.img.Z"], cwd=Work.root,
                                 capture_output=True, check=True).stdout
            self.assertEqual(out, image)

    def test_an_empty_archive_stays_an_empty_archive(self):
        write(os.path.join(Work.root, "empty.tar.Z"), as_z(bytes(10240)))
        r = run(["list", "empty.tar.Z"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"0 files", r.stdout)


class UsageTest(unittest.TestCase):
    """The command line itself: help, version, usage errors, unreadable files."""

    def test_help_and_version(self):
        r = run(["--help"])
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"list", r.stdout)
        for command in ("list", "extract", "info"):
            r = run([command, "--help"])
            self.assertEqual(r.returncode, 0, command)
            self.assertIn(b"Usage: flthost " + command.encode(), r.stdout)
        r = run(["--version"])
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r"^flthost \d+\.\d+\.\d+\n$")
        # The times shown and the times given to files are UTC; '-' is standard input.
        for command in ("list", "extract"):
            text = run([command, "--help"]).stdout.decode()
            self.assertIn("UTC", text, command)
            self.assertIn("'-' is standard input", text, command)
        # The limits, each with what the user sees.
        for args in (["--help"], ["list", "--help"], ["extract", "--help"]):
            text = run(args).stdout.decode()
            for said in ("4 GiB or more", "4294967295", "before 1970 as 1980-01-01 00:00:00",
                         "1970 to 1979 as\n    1980-01-01 at its own time of day", "32767 bytes"):
                self.assertIn(said, text, args)

    def test_usage_errors_exit_2_with_one_line(self):
        cases = [
            [],
            ["frobnicate"],
            ["list"],
            ["list", "a.tar", "b.tar"],
            ["list", "a.tar", "--bogus"],
            ["list", "a.tar", "--page-size", "many"],
            ["list", "a.tar", "--type", "zip"],
            ["extract", "a.tar"],
            ["extract", "a.tar", "--row", "1", "--path", "p"],
            ["extract", "a.tar", "--row", "-1"],
            ["extract", "a.tar", "--all"],
            ["extract", "a.tar", "--all", "-C", "d", "-o", "x"],
            ["extract", "a.tar", "--row", "0", "-C", "d"],
            ["info", "a.tar"],
        ]
        for args in cases:
            r = run(args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, b"", args)
            if args:
                self.assertEqual(len(r.stderr.decode().strip().splitlines()), 1, (args, r.stderr))

    def test_usage_errors_name_the_fault(self):
        # One row per kind of option value and per way of spelling one.
        cases = [
            (["list", "a.tar", "--page-size=99999999999"],
             "list: --page-size wants a number of rows, not '99999999999'"),
            (["extract", "a.tar", "--row", "4294967295"],
             "extract: --row wants a row number, not '4294967295'"),
            (["extract", "a.tar", "--type=zip", "--row", "0"],
             "extract: --type wants 'compress' or 'tar', not 'zip'"),
            (["extract", "a.tar", "--row", "0", "-o", ""], "extract: -o wants a file name"),
            (["extract", "a.tar", "--all", "-C"], "extract: option -C needs a value"),
            (["list", "a.tar", "-hx"], "list: option -h takes no value"),
            (["list", "a.tar", "--json=1"], "list: option --json takes no value"),
            (["list", "a.tar", "--row", "1"], "list: unknown option '--row' for 'list'"),
            (["info", "--type", "tar"], "info: unknown option '--type' for 'info'"),
            (["info", "x"], "info: 'info' takes no file ('x')"),
            (["list", "--", "-x", "a.tar"], "list: one ARCHIVE only ('a.tar' is another)"),
        ]
        for args, said in cases:
            r = run(args)
            self.assertEqual(r.returncode, 2, args)
            command = args[0]
            self.assertEqual(r.stderr.decode(),
                             "flthost: %s (see flthost %s --help)\n" % (said, command), args)

    def test_help_lines_of_the_options(self):
        # A description wraps to its column; the options 'extract' shares
        # with 'list' are one line; 'info' shows none.
        text = run(["list", "--help"]).stdout.decode()
        self.assertIn("\n  --page-size N     rows per call of the plug-in (default 100; 0: the whole "
                      "listing\n                    in one call); the position is saved and "
                      "restored between calls\n  --type T          take", text)
        text = run(["extract", "--help"]).stdout.decode()
        self.assertIn("\n  --quiet           no progress bar and no list of extracted files\n"
                      "  --type T, --filter LIB   as for 'flthost list'\n\nFiles written", text)
        text = run(["info", "--help"]).stdout.decode()
        self.assertNotIn("\n  -", text)

    def test_unreadable_archive_exits_2_naming_it(self):
        r = run(["list", "no-such-archive.tar"])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"no-such-archive.tar", r.stderr)
        os.makedirs(os.path.join(Work.root, "a-folder.tar"), exist_ok=True)
        r = run(["list", "a-folder.tar"])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"a-folder.tar", r.stderr)

    def test_missing_plugin_exits_2(self):
        r = run(["list", "plain.txt", "--filter", "no-such-plugin.so"])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"no-such-plugin.so", r.stderr)

    def test_info_answers_the_queries(self):
        r = run(["info"])
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stdout.decode()
        self.assertIn("1806  UNIX Compress", text)
        self.assertIn("1807  Tar", text)
        self.assertRegex(text, r"built: +[A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d")
        r = run(["info", "--json"])
        info = json.loads(r.stdout)
        self.assertEqual([t["id"] for t in info["types"]], [1806, 1807])
        self.assertEqual(info["save_data_size"], 10)
        self.assertEqual(info["queries"]["12"], 0x12345678)


class TerminalTest(unittest.TestCase):
    """The progress bar on a terminal, and Ctrl-C during an extraction (POSIX only)."""

    @classmethod
    def setUpClass(cls):
        need(POSIX_HOST and not WIN32 and not EMULATOR, "needs a POSIX terminal and signals")
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        d = os.path.join(Work.root, "bigsrc")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "big.bin"), "wb") as f:
            chunk = bytes(range(256)) * 4096
            for _ in range(64):  # 64 MiB
                f.write(chunk)
        gnu_tar("../big.tar", "ustar", "big.bin", cwd=d)

    def test_progress_bar_only_on_a_terminal(self):
        import pty
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([FLTHOST, "extract", "x.tar" if os.path.exists(
                os.path.join(Work.root, "x.tar")) else "big.tar", "--row", "0", "-o", "bar.out"],
                cwd=Work.root, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            slave = None
            seen = read_terminal(master)
            self.assertEqual(p.wait(timeout=60), 0)
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        self.assertIn(b"100%", seen)
        r = run(["extract", "big.tar", "--row", "0", "-o", "bar2.out"])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, b"")

    def test_ctrl_c_stops_the_extraction_cleanly(self):
        p = subprocess.Popen([FLTHOST, "extract", "big.tar", "--row", "0"], cwd=Work.root,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        got = p.stdout.read(256 * 1024)
        p.send_signal(signal.SIGINT)
        rest = p.stdout.read()
        err = p.stderr.read()
        self.assertEqual(p.wait(timeout=60), 1)
        total = len(got) + len(rest)
        self.assertLess(total, 64 * 1024 * 1024)
        self.assertIn(b"interrupted", err)
        self.assertIn(b"big.tar", err)

    def test_ctrl_c_removes_the_partial_output(self):
        # The output goes to a file; the signal comes once the file is open.
        out = fresh_folder("stopped")
        p = subprocess.Popen([FLTHOST, "extract", "big.tar", "--row", "0", "-o", "stopped/x.out"],
                             cwd=Work.root, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             preexec_fn=default_signals(signal.SIGINT))
        if wait_until_writing(p, out):
            p.send_signal(signal.SIGINT)
        code = p.wait(timeout=60)
        if code == 0:
            self.skipTest("the extraction finished before the signal came")
        self.assertEqual(code, 1)
        self.assertEqual(p.stderr.read(),
                         b"flthost: big.tar: interrupted; stopped/x.out is not written\n")
        self.assertEqual(os.listdir(out), [])


class TerminalInputTest(unittest.TestCase):
    """'-' with a terminal as standard input is refused at once."""

    def test_terminal_standard_input_is_refused(self):
        need(POSIX_HOST, "needs a pseudo-terminal")
        import pty
        for args in (["list", "-"], ["extract", "-", "--all", "-C", "from-tty"]):
            master, slave = pty.openpty()
            try:
                # Nothing is ever typed: a wait would run into the timeout.
                r = run(args, stdin=slave, timeout=60)
            finally:
                os.close(master)
                os.close(slave)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stderr, b"flthost: standard input: refusing to read an archive "
                                       b"from a terminal\n")
            self.assertEqual(r.stdout, b"")
        self.assertFalse(os.path.exists(os.path.join(Work.root, "from-tty")))


class HolesTest(unittest.TestCase):
    """Runs of zeros are written as holes into files, and as bytes elsewhere."""

    SIZE = 40 << 20
    # Data runs of the sparse image: at the start, across block boundaries at
    # odd offsets, a whole 64 KiB, and one just before the hole that ends it.
    DATA = [(0, 100), (5000, 3000), (16 << 20 | 1, 9000), (30 << 20, 65536),
            ((36 << 20) - 7, 7)]

    @classmethod
    def setUpClass(cls):
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        src = fresh_folder("holes-src")
        rng = random.Random(19)
        with open(os.path.join(src, "image.bin"), "wb") as f:
            f.truncate(cls.SIZE)
            for offset, length in cls.DATA:
                f.seek(offset)
                f.write(bytes(rng.randrange(1, 256) for _ in range(length)))
        # A member stored whole, zeros and all: its zero pieces become holes too.
        write(os.path.join(src, "zeros-first.bin"), bytes(3 << 20) + b"the end\n")
        cls.archives = []
        for fmt in ("posix", "gnu"):
            name = "holes-%s.tar" % fmt
            gnu_tar("../" + name, fmt, "image.bin", cwd=src, extra=("--sparse",))
            cls.archives.append(name)
        gnu_tar("../holes-whole.tar", "ustar", "zeros-first.bin", cwd=src)
        cls.archives.append("holes-whole.tar")
        # What tar -x makes of them: the bytes to expect.
        cls.expected = {}
        for name in cls.archives:
            out = fresh_folder("holes-tar-" + name)
            tool(GNU_TAR, "-xf", os.path.join(Work.root, name), "-C", out)
            for member in os.listdir(out):
                with open(os.path.join(out, member), "rb") as f:
                    cls.expected[(name, member)] = f.read()
            shutil.rmtree(out)

    def assertSparse(self, path, expected):
        with open(path, "rb") as f:
            self.assertTrue(f.read() == expected, path)
        if POSIX_HOST:
            # The image's data take 84 KB; 1 MiB allows for blocks of up to 64 KiB.
            self.assertLess(os.stat(path).st_blocks * 512, 1 << 20, path)

    def test_all_and_o_write_holes(self):
        for name in self.archives:
            out = fresh_folder("holes-all")
            r = run(["extract", name, "--all", "-C", out, "--quiet"])
            self.assertEqual(r.returncode, 0, r.stderr)
            members = sorted(m for a, m in self.expected if a == name)
            self.assertEqual(sorted(os.listdir(out)), members)
            for member in members:
                self.assertSparse(os.path.join(out, member), self.expected[(name, member)])
                r = run(["extract", name, "--path", member, "-o", "holes-one.out"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertSparse(os.path.join(Work.root, "holes-one.out"),
                                  self.expected[(name, member)])
        os.remove(os.path.join(Work.root, "holes-one.out"))
        shutil.rmtree(os.path.join(Work.root, "holes-all"))

    def test_a_fifo_and_standard_output_get_every_byte(self):
        name = self.archives[0]
        expected = self.expected[(name, "image.bin")]
        r = run(["extract", name, "--path", "image.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout == expected)
        if not POSIX_HOST or WIN32:
            return
        import threading
        fifo = os.path.join(Work.root, "holes.fifo")
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)
        got = []

        def drain():
            with open(fifo, "rb") as f:
                got.append(f.read())
        reader = threading.Thread(target=drain)
        reader.start()
        r = run(["extract", name, "--path", "image.bin", "-o", fifo])
        reader.join(timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(got and got[0] == expected)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        os.remove(fifo)


class StopTest(unittest.TestCase):
    """A member of 2^62 bytes that holds 512: it fills no disk, and runs until
    a signal or the size limit stops it, leaving nothing of it behind."""

    @classmethod
    def setUpClass(cls):
        need(POSIX_HOST, "POSIX signals and /proc")
        need(os.path.isdir("/proc/self/fd"), "/proc")
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as t:
            small = tarfile.TarInfo("small.txt")
            small.size = 6
            small.mtime = MTIME_EPOCH
            t.addfile(small, io.BytesIO(b"small\n"))
            info, data = sparse_member("huge.img", 1 << 62, [((1 << 62) - 512, 512)])
            t.addfile(info, io.BytesIO(data))
        write(os.path.join(Work.root, "huge.tar"), buf.getvalue())

    def extract_all(self, out, preexec=None):
        return subprocess.Popen(EMULATOR + [FLTHOST, "extract", "huge.tar", "--all", "-C", out,
                                            "--quiet"],
                                cwd=Work.root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=preexec)

    def test_each_signal_during_all_leaves_nothing(self):
        # "stop": flthost removes its file, says so once and exits 1;
        # "kill": the process just ends, and the system removes the file
        # (unnamed until the commit on Linux; marked for deletion on Win32).
        if WIN32:
            # Wine turns SIGINT into Ctrl-C; other signals end the process.
            cases = [(signal.SIGINT, "stop"), (signal.SIGTERM, "kill"), (signal.SIGKILL, "kill")]
        else:
            cases = [(signal.SIGINT, "stop"), (signal.SIGTERM, "stop"), (signal.SIGHUP, "stop"),
                     (signal.SIGQUIT, "stop"), (signal.SIGKILL, "kill")]
        for sig, outcome in cases:
            with self.subTest(signal=sig.name):
                out = fresh_folder("stop-" + sig.name)
                if sig == signal.SIGKILL and not WIN32 and not unnamed_files_work(out):
                    self.skipTest("the test folder's file system makes no unnamed files: "
                                  "SIGKILL leaves the hidden temporary file there")
                p = self.extract_all(out, default_signals(signal.SIGINT, signal.SIGQUIT))
                try:
                    # small.txt is complete: the file open now is huge.img's.
                    self.assertTrue(wait_until_writing(p, out, after="small.txt"),
                                    "the member's file never opened")
                    p.send_signal(sig)
                    p.wait(timeout=60)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                err = p.stderr.read()
                if outcome == "stop":
                    self.assertEqual((p.returncode, err), (1, b"flthost: huge.tar: interrupted\n"))
                else:
                    self.assertEqual(p.returncode, -sig)
                self.assertEqual(os.listdir(out), ["small.txt"])
                shutil.rmtree(out)

    def test_the_file_size_limit_stops_it(self):
        need(not WIN32, "wine itself does not run under a small file-size limit")
        import resource

        def limit():
            # SIGXFSZ keeps its default action (it would end the program):
            # flthost must ignore it to report the limit itself.
            resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 20, 4 << 20))
        out = fresh_folder("stop-limit")
        p = self.extract_all("stop-limit", limit)
        err = p.stderr.read()
        self.assertEqual((p.wait(timeout=120), err),
                         (1, b"flthost: stop-limit/huge.img: cannot write: File too large\n"))
        self.assertEqual(os.listdir(out), ["small.txt"])
        r = run(["extract", "huge.tar", "--path", "huge.img", "-o", "stop-limit/one.img"],
                preexec_fn=limit, timeout=120)
        self.assertEqual((r.returncode, r.stderr),
                         (1, b"flthost: stop-limit/one.img: cannot write: File too large; "
                             b"stop-limit/one.img is not written\n"))
        self.assertEqual(os.listdir(out), ["small.txt"])


class PipeTest(unittest.TestCase):
    """Archives from pipes: '-', process substitutions; copied only when they cannot seek."""

    @classmethod
    def setUpClass(cls):
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        gnu_tar("../pipe.tar", "ustar", "hello.txt", "dir", cwd=os.path.join(Work.root, "src"))
        cls.archives = ["pipe.tar"]
        if COMPRESS:
            compress_file("pipe.tar", "pipe.tar.Z")
            cls.archives.append("pipe.tar.Z")

    def setUp(self):
        # flthost's own folder of temporary files: what it leaves there shows.
        # Wine takes the Win32 one from its prefix (and TMPDIR for itself).
        self.tmp = fresh_folder("pipe-tmp")
        self.env = {} if WIN32 else {"TMPDIR": self.tmp}

    def assertNothingLeft(self):
        if WIN32:
            import glob
            prefix = os.environ.get("TARFLT_WINEPREFIX") or (EMULATOR[1] if len(EMULATOR) > 1 else "")
            left = [f for pattern in ("Temp", "AppData/Local/Temp")
                    for f in glob.glob(os.path.join(prefix, "drive_c/users/*", pattern, "flthost-*"))]
            self.assertEqual(left, [])
        else:
            self.assertEqual(os.listdir(self.tmp), [])

    def test_list_from_a_pipe_is_the_list_of_the_file(self):
        for archive in self.archives:
            whole = run(["list", archive, "--json", "--page-size", "3"])
            piped = run(["list", "-", "--json", "--page-size", "3"], input=read(archive),
                        env=self.env)
            self.assertEqual(piped.returncode, 0, piped.stderr)
            self.assertEqual(json_lines(piped.stdout)[0]["file"], "-")
            self.assertEqual(json_lines(piped.stdout)[1:], json_lines(whole.stdout)[1:], archive)
            table = run(["list", "-"], input=read(archive), env=self.env)
            self.assertEqual(table.stdout, run(["list", archive]).stdout, archive)
        self.assertNothingLeft()

    def test_extract_from_a_pipe(self):
        for archive in self.archives:
            r = run(["extract", "-", "--path", "dir/data.bin"], input=read(archive), env=self.env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, read("src/dir/data.bin"), archive)
            out = fresh_folder("pipe-all")
            r = run(["extract", "-", "--all", "-C", out, "--quiet"], input=read(archive),
                    env=self.env)
            self.assertEqual(r.returncode, 0, r.stderr)
            for m in expected_rows("pipe.tar"):
                with open(os.path.join(out, m.name), "rb") as f:
                    self.assertEqual(f.read(), read("src/" + m.name), m.name)
        self.assertNothingLeft()

    def test_process_substitution(self):
        need(POSIX_HOST and not EMULATOR and shutil.which("bash"), "bash and a POSIX program")
        def substituted(command):
            return subprocess.run(["bash", "-c", '"$0" ' + command, FLTHOST, archive],
                                  cwd=Work.root, capture_output=True, timeout=120,
                                  env=dict(os.environ, **self.env))
        for archive in self.archives:
            r = substituted('list --json <(cat "$1")')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(json_lines(r.stdout)[0]["file"], r"^/dev/fd/\d+$")
            whole = run(["list", archive, "--json"])
            self.assertEqual(json_lines(r.stdout)[1:], json_lines(whole.stdout)[1:], archive)
            r = substituted('extract <(cat "$1") --path hello.txt')
            self.assertEqual((r.returncode, r.stdout), (0, b"hello, world\n"), r.stderr)
        self.assertNothingLeft()

    def test_a_regular_file_is_never_copied(self):
        need(not WIN32, "wine gives Win32 programs no folder of temporary files to take away")
        # No folder to copy into: only a copy could fail.
        env = {"TMPDIR": os.path.join(self.tmp, "missing")}
        r = run(["list", "pipe.tar"], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(Work.root, "pipe.tar"), "rb") as f:
            r = run(["list", "-"], stdin=f, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, run(["list", "pipe.tar"]).stdout)

    def test_a_failing_copy_names_its_cause(self):
        need(not WIN32, "Win32 takes its folder of temporary files from TMP, not TMPDIR")
        missing = os.path.join(self.tmp, "missing")

        def limit_file_size():
            import resource
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))

        cases = [
            ({"TMPDIR": missing}, None, "in %s: No such file or directory" % missing),
            (self.env, limit_file_size, "in %s: File too large" % self.tmp),
        ]
        for env, preexec, reason in cases:
            r = run(["list", "-"], input=read("pipe.tar"), env=env, preexec_fn=preexec)
            self.assertEqual(r.returncode, 2, reason)
            self.assertEqual(r.stdout, b"")
            err = r.stderr.decode()
            self.assertEqual(err, "flthost: standard input: cannot copy to a temporary file " +
                             reason + "\n")
        self.assertNothingLeft()

    def test_ctrl_c_during_the_copy_leaves_nothing(self):
        need(POSIX_HOST and not EMULATOR and os.path.isdir("/proc/self/fd"),
             "POSIX signals and /proc")
        p = subprocess.Popen([FLTHOST, "list", "-"], cwd=Work.root, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, **self.env))
        try:
            p.stdin.write(read("pipe.tar")[:100000])
            p.stdin.flush()
            # The copy has begun once the program holds a file of the folder
            # (removed at once, so only its descriptor shows it).
            deadline = time.time() + 60
            holding = False
            while not holding and time.time() < deadline:
                for fd in os.listdir("/proc/%d/fd" % p.pid):
                    try:
                        holding |= os.readlink("/proc/%d/fd/%s" % (p.pid, fd)).startswith(self.tmp)
                    except OSError:
                        pass
                time.sleep(0.01)
            self.assertTrue(holding, "the copy did not begin")
            self.assertNothingLeft()
            p.send_signal(signal.SIGINT)
            # Standard input stays open: the copy ends by the signal alone.
            p.wait(timeout=60)
            err = p.stderr.read()
            p.stdin.close()
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 1, err)
        self.assertEqual(err, b"flthost: standard input: interrupted\n")
        self.assertNothingLeft()


class TimesTest(unittest.TestCase):
    """Files written get the member's time, as listed: UTC, to even seconds."""

    # (name, time as a UTC date): ordinary, odd second, leap day, before the
    # packed times begin (1980), the first one, and in 2100 before and after
    # the day that 2100, a common year, lacks.
    TIMES = [("ordinary.txt", (2021, 6, 15, 10, 20, 31)),
             ("leap-day.txt", (2000, 2, 29, 23, 59, 59)),
             ("before-1980.txt", (1975, 3, 4, 5, 6, 7)),
             ("first.txt", (1980, 1, 1, 0, 0, 0)),
             ("y2100-feb.txt", (2100, 2, 28, 12, 0, 1)),
             ("y2100-jul.txt", (2100, 7, 4, 8, 9, 10))]

    @classmethod
    def setUpClass(cls):
        cls.times = {}
        with tarfile.open(os.path.join(Work.root, "times.tar"), "w", format=tarfile.USTAR_FORMAT) as t:
            for name, date in cls.TIMES:
                info = tarfile.TarInfo(name)
                data = name.encode() * 3
                info.size = len(data)
                info.mtime = calendar.timegm(date + (0, 0, 0))
                cls.times[name] = info.mtime
                t.addfile(info, io.BytesIO(data))

    @staticmethod
    def expected(seconds):
        """The time as listed: a time before 1980 is listed on 1980-01-01 at its
        own time of day; the second is rounded down to an even one."""
        if seconds < 315532800:
            seconds = 315532800 + seconds % 86400
        return seconds - seconds % 2

    def test_all_sets_each_files_time(self):
        archives = ["times.tar"]
        if COMPRESS:
            compress_file("times.tar", "times.tar.Z")
            archives.append("times.tar.Z")
        for archive in archives:
            out = fresh_folder("times-" + archive.replace(".", "-"))
            r = run(["extract", archive, "--all", "-C", out, "--quiet"])
            self.assertEqual(r.returncode, 0, r.stderr)
            for name, seconds in self.times.items():
                self.assertEqual(int(os.stat(os.path.join(out, name)).st_mtime),
                                 self.expected(seconds), "%s in %s" % (name, archive))

    def test_times_match_the_listing(self):
        rows = json_lines(run(["list", "times.tar", "--json"]).stdout)[1:-1]
        for row in rows:
            listed = calendar.timegm(time.strptime(row["modified"], "%Y-%m-%d %H:%M:%S"))
            self.assertEqual(listed, self.expected(self.times[row["path"]]), row)

    def test_o_sets_the_time_of_the_file(self):
        for name, seconds in self.times.items():
            r = run(["extract", "times.tar", "--path", name, "-o", "time.out"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(int(os.stat(os.path.join(Work.root, "time.out")).st_mtime),
                             self.expected(seconds), name)

    def test_compressed_content_gets_the_time_of_the_Z_file(self):
        need(COMPRESS, "compress is not installed")
        compress_file("notes.txt", "dated.txt.Z")
        stamp = 1234567891
        os.utime(os.path.join(Work.root, "dated.txt.Z"), (stamp, stamp))
        r = run(["extract", "dated.txt.Z", "--row", "0", "-o", "dated.out"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(int(os.stat(os.path.join(Work.root, "dated.out")).st_mtime), stamp)


class OutputErrorTest(unittest.TestCase):
    """A write or a folder that fails names the output and the system's reason."""

    @classmethod
    def setUpClass(cls):
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        gnu_tar("../out.tar", "ustar", "hello.txt", "dir", cwd=os.path.join(Work.root, "src"))

    def test_write_to_a_full_device(self):
        need(not WIN32 and os.path.exists("/dev/full"), "/dev/full (Linux)")
        full = "flthost: %s: cannot write: No space left on device\n"
        # A large member fails during the extraction, a small one at the
        # last flush; the device stays a device.
        for member in ("dir/data.bin", "hello.txt"):
            r = run(["extract", "out.tar", "--path", member, "-o", "/dev/full"])
            self.assertEqual((r.returncode, r.stderr.decode()), (1, full % "/dev/full"), member)
            with open("/dev/full", "wb") as device:
                r = run(["extract", "out.tar", "--path", member], stdout=device)
            self.assertEqual((r.returncode, r.stderr.decode()), (1, full % "standard output"),
                             member)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))
        with open("/dev/full", "wb") as device:
            r = subprocess.run(EMULATOR + [FLTHOST, "list", "out.tar"], cwd=Work.root,
                               stdout=device, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, full % "standard output"))

    def test_folder_that_cannot_be_made(self):
        r = run(["extract", "out.tar", "--all", "-C", "plain.txt/sub", "--quiet"])
        self.assertEqual(r.returncode, 2, r.stderr)
        err = r.stderr.decode()
        self.assertTrue(err.startswith("flthost: plain.txt/sub: cannot create the folder"), err)
        if not WIN32:
            self.assertTrue(err.endswith(": Not a directory\n"), err)

    def test_unwritable_folder_says_permission_denied(self):
        need(POSIX_HOST and not WIN32, "POSIX permissions")
        drop = unprivileged()
        probe = subprocess.run([FLTHOST, "list", "out.tar"], cwd=Work.root, capture_output=True,
                               preexec_fn=drop)
        need(probe.returncode == 0, "flthost cannot read the scratch folder as an unprivileged user")
        base = fresh_folder("locked")
        os.chmod(base, 0o555)
        try:
            cases = [
                # -C DIR that cannot be created: one line, the cause.
                (os.path.join(base, "new", "sub"), 2,
                 ["flthost: %s: cannot create the folder %s: Permission denied" %
                  (os.path.join(base, "new", "sub"), os.path.join(base, "new"))]),
                # An existing -C DIR that cannot be written: each file says why.
                (base, 1,
                 ["flthost: %s: cannot create a file in %s: Permission denied" %
                  (os.path.join(base, "hello.txt"), base)] +
                 ["flthost: %s: cannot create the folder %s: Permission denied" %
                  (os.path.join(base, m.name), os.path.join(base, "dir"))
                  for m in expected_rows("out.tar") if m.name.startswith("dir/")]),
            ]
            for target, code, lines in cases:
                r = subprocess.run([FLTHOST, "extract", "out.tar", "--all", "-C", target, "--quiet"],
                                   cwd=Work.root, capture_output=True, preexec_fn=drop, timeout=60)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(r.stderr.decode().splitlines(), lines)
            self.assertEqual(os.listdir(base), [])
        finally:
            os.chmod(base, 0o755)


class ProgressTest(unittest.TestCase):
    """The progress bar of a large plain .Z under a terminal follows the work."""

    SIZE = 48 * 1024 * 1024

    @classmethod
    def setUpClass(cls):
        need(POSIX_HOST and not WIN32 and not EMULATOR, "needs a POSIX terminal")
        need(COMPRESS, "compress is not installed")
        # Sixteen letters at random: the same compression ratio all along, so
        # that the share of the input read follows the share of output written.
        letters = bytes(range(ord("a"), ord("a") + 16)) * 16
        content = random.Random(5).randbytes(cls.SIZE).translate(letters)
        write(os.path.join(Work.root, "big-content"), content)
        compress_file("big-content", "big-content.Z")

    def states(self, args):
        """Runs flthost with standard error on a terminal; the bar's states as
        (percent, bytes written) in the order drawn."""
        import pty
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([FLTHOST] + args, cwd=Work.root, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            slave = None
            seen = read_terminal(master)
            self.assertEqual(p.wait(timeout=120), 0, seen[-400:])
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        units = {b"B": 1, b"KiB": 1024, b"MiB": 1024 ** 2, b"GiB": 1024 ** 3}
        states = []
        for part in seen.split(b"\r"):
            m = re.match(rb" *(\d+)% \[[# ]{30}\] ([\d.]+) (B|KiB|MiB|GiB)", part)
            if m:
                states.append((int(m.group(1)), float(m.group(2)) * units[m.group(3)]))
        return states

    def test_half_way_mark_comes_half_way(self):
        states = self.states(["extract", "big-content.Z", "--row", "0", "-o", "big-content.out"])
        self.assertEqual(os.path.getsize(os.path.join(Work.root, "big-content.out")), self.SIZE)
        self.assertGreater(len(states), 10, states)
        for before, after in zip(states, states[1:]):
            self.assertTrue(before[0] <= after[0] and before[1] <= after[1], states)
        self.assertEqual(states[-1][0], 100)
        # By bytes written, not by time: where the bar first shows 50 %. The
        # plug-in's own estimate is there after about 9 MB of the 48 MiB.
        half = next(b for p, b in states if p >= 50)
        self.assertGreater(half, self.SIZE / 4, states)
        self.assertLess(half, self.SIZE * 3 / 4, states)


def zero_run_codes(pieces):
    """The codes of a .Z stream (block mode, widest width 16, no clear code)
    whose content is `pieces`: bytes taken as they are, or an int for that
    many zeros, written with the longest strings of zeros the table holds by
    then. The test encoder's way of making images of GiB in a few hundred KiB."""
    codes = []
    zero_code = [0, 0]  # index n: the code of n zeros
    state = {"free": 257, "prev": 0, "first": True}

    def put(code, zeros, first_byte):
        codes.append(code)
        if not state["first"] and state["free"] < 65536:
            if state["prev"] and first_byte == 0 and state["prev"] + 1 == len(zero_code):
                zero_code.append(state["free"])
            state["free"] += 1
        state["first"] = False
        state["prev"] = zeros

    for piece in pieces:
        if isinstance(piece, int):
            count = piece
            while count > 0:
                longest = len(zero_code) - 1
                if (not state["first"] and state["free"] < 65536 and state["prev"] == longest
                        and longest + 1 <= count):
                    put(state["free"], longest + 1, 0)
                    count -= longest + 1
                else:
                    n = min(count, longest)
                    put(zero_code[n], n, 0)
                    count -= n
        else:
            for b in piece:
                put(b, 1 if b == 0 else 0, b)
    return codes


def pack_codes(codes, max_bits=16):
    """Packs codes after the header 1F 9D (block mode, widest width
    `max_bits`) as the decoder reads them: low bit first, the width growing
    from 9 as entries are defined, a width change padding to the end of its
    group of 8 codes."""
    out = bytearray(b"\x1f\x9d" + bytes([0x80 | max_bits]))
    acc = bits = section = 0
    top = 1 << max_bits
    width, free, first = 9, 257, True
    max_code = top if max_bits == 9 else 511
    for code in codes:
        acc |= code << bits
        bits += width
        section += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
        if first:
            first = False
            continue
        if free < top:
            free += 1
            if free > max_code:
                pad = -section % (8 * width)
                bits += pad
                while bits >= 8:
                    out.append(acc & 0xFF)
                    acc >>= 8
                    bits -= 8
                section = 0
                width += 1
                max_code = top if width == max_bits else (1 << width) - 1
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def lzw_encode(data, max_bits):
    """The codes of `data` for a table of `max_bits`, without clear codes:
    compress -b 9 cannot write such streams (its table fills wrongly)."""
    table, free, codes, prefix = {}, 257, [], None
    for b in data:
        if prefix is None:
            prefix = b
            continue
        code = table.get((prefix, b))
        if code is not None:
            prefix = code
            continue
        codes.append(prefix)
        if free < 1 << max_bits:
            table[(prefix, b)] = free
            free += 1
        prefix = b
    if prefix is not None:
        codes.append(prefix)
    return codes


def tar_header(name, size, typeflag=b"0"):
    """A ustar header block for `name`."""
    info = tarfile.TarInfo(name)
    info.size = size
    info.type = typeflag
    info.mtime = 0
    return info.tobuf(format=tarfile.USTAR_FORMAT)


def same_file(path, expect_path=None, zeros=None):
    """True when the file at `path` holds what `expect_path` holds, or `zeros`
    zero bytes, compared in pieces."""
    piece = 1 << 20
    with open(path, "rb") as f:
        if zeros is not None:
            left = zeros
            while left:
                got = f.read(min(piece, left))
                if not got or got.count(0) != len(got):
                    return False
                left -= len(got)
            return f.read(1) == b""
        with open(expect_path, "rb") as g:
            while True:
                a, b = f.read(piece), g.read(piece)
                if a != b:
                    return False
                if not a:
                    return True


class EveryWidthTest(unittest.TestCase):
    """A .tar.Z and a .Z of text at every widest code width from 9 to 16:
    compress -b 10 to -b 16, and for 9 our own encoder, whose 9-bit table
    fills and then stays at 9 bits (the unit tests check the test encoder at
    9 bits against gzip, with clear codes before the table fills)."""

    WIDTHS = range(9, 17)

    @classmethod
    def setUpClass(cls):
        need(COMPRESS, "compress is not installed")
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        gnu_tar("widths.tar", "ustar", "hello.txt", "dir", "many", cwd=os.path.join(Work.root, "src"))
        shutil.move(os.path.join(Work.root, "src/widths.tar"), os.path.join(Work.root, "widths.tar"))
        text = b"".join(b"line %d of a text that repeats itself, more or less\n" % (i * i % 977)
                        for i in range(3000))
        write(os.path.join(Work.root, "widths.txt"), text)
        for n in cls.WIDTHS:
            if n == 9:
                for src, dst in (("widths.tar", "w9.tar.Z"), ("widths.txt", "w9.txt.Z")):
                    with open(os.path.join(Work.root, src), "rb") as f:
                        write(os.path.join(Work.root, dst), pack_codes(lzw_encode(f.read(), 9), 9))
            else:
                compress_file("widths.tar", "w%d.tar.Z" % n, bits=n)
                compress_file("widths.txt", "w%d.txt.Z" % n, bits=n)

    def test_every_width_lists_and_extracts_byte_exact(self):
        expected = expected_rows("widths.tar")
        for n in self.WIDTHS:
            r = run(["list", "w%d.tar.Z" % n, "--json"])
            self.assertEqual(r.returncode, 0, (n, r.stderr))
            self.assertEqual([row["path"] for row in json_lines(r.stdout)[1:-1]],
                             [m.name for m in expected], n)
            out = fresh_folder("widths-out")
            r = run(["extract", "w%d.tar.Z" % n, "--all", "-C", out, "--quiet"])
            self.assertEqual(r.returncode, 0, (n, r.stderr))
            for m in expected:
                self.assertTrue(same_file(os.path.join(out, m.name),
                                          os.path.join(Work.root, "src", m.name)), (n, m.name))
            r = run(["extract", "w%d.txt.Z" % n, "--row", "0"])
            self.assertEqual((r.returncode, r.stdout == read("widths.txt")), (0, True), (n, r.stderr))


class LongRunTest(unittest.TestCase):
    """Runs of zeros whose strings outgrow every buffer of the decoder, and a
    listing that reaches 4 GiB of decoded data after the last clear code."""

    IMAGE = 600 << 20  # past 536,887,296 bytes the strings are longer than 32 KiB

    @classmethod
    def setUpClass(cls):
        need(COMPRESS, "compress is not installed")
        need(HAVE_GNU_TAR, "GNU tar is not installed")
        src = fresh_folder("long-src")
        with open(os.path.join(src, "blank.img"), "wb") as f:
            f.truncate(cls.IMAGE)
        write(os.path.join(src, "after.txt"), b"a small file after the image\n")
        gnu_tar("long.tar", "ustar", "blank.img", "after.txt", cwd=src)
        with open(os.path.join(src, "long.tar"), "rb") as f, \
                open(os.path.join(Work.root, "blank.tar.Z"), "wb") as out:
            subprocess.run([COMPRESS, "-c"], stdin=f, stdout=out, check=True)
        os.remove(os.path.join(src, "long.tar"))
        # A compressed image with a line of text before its zeros (all zeros
        # would be taken for an empty tar archive).
        with open(os.path.join(Work.root, "image.Z"), "wb") as out:
            p = subprocess.Popen([COMPRESS, "-c"], stdin=subprocess.PIPE, stdout=out)
            p.stdin.write(b"blank disk image\n")
            zeros = bytes(1 << 20)
            for _ in range(cls.IMAGE >> 20):
                p.stdin.write(zeros)
            p.stdin.close()
            assert p.wait() == 0
        # No clear code anywhere: the header of after.txt lies exactly 4 GiB
        # after the only restart point.
        image = 0xFFFFFE00
        tar = [tar_header("huge.img", image), image, tar_header("after.txt", 4), b"tail",
               bytes(508 + 1024)]
        write(os.path.join(Work.root, "past4g.tar.Z"), pack_codes(zero_run_codes(tar)))
        # The same archive damaged: cut inside the codes of the zeros.
        with open(os.path.join(Work.root, "past4g.tar.Z"), "rb") as f:
            whole = f.read()
        write(os.path.join(Work.root, "cut4g.tar.Z"), whole[:len(whole) // 2])

    def test_blank_image_and_a_small_file_list_and_extract(self):
        r = run(["list", "blank.tar.Z", "--json"], timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = json_lines(r.stdout)[1:-1]
        self.assertEqual([(row["path"], row["size"]) for row in rows],
                         [("blank.img", self.IMAGE), ("after.txt", 29)])
        out = fresh_folder("long-out")
        r = run(["extract", "blank.tar.Z", "--all", "-C", out, "--quiet"], timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(same_file(os.path.join(out, "blank.img"), zeros=self.IMAGE))
        self.assertTrue(same_file(os.path.join(out, "after.txt"),
                                  os.path.join(Work.root, "long-src", "after.txt")))
        shutil.rmtree(out)

    def test_zero_run_content_extracts_whole(self):
        r = run(["extract", "image.Z", "--row", "0", "-o", "image.out", "--quiet"], timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        path = os.path.join(Work.root, "image.out")
        with open(path, "rb") as f:
            self.assertEqual(f.read(17), b"blank disk image\n")
        self.assertEqual(os.path.getsize(path), 17 + self.IMAGE)
        with open(path, "rb") as f:
            f.seek(17)
            rest = f.read()
        self.assertEqual(rest.count(0), self.IMAGE)
        os.remove(path)

    def test_listing_stops_where_no_saved_position_reaches(self):
        r = run(["list", "past4g.tar.Z", "--json"], timeout=600)
        self.assertEqual(r.returncode, 1)
        lines = json_lines(r.stdout)
        self.assertEqual([row["path"] for row in lines[1:-1]], ["huge.img"])
        self.assertEqual(lines[-1], {"end": "failed"})
        err = r.stderr.decode()
        self.assertIn("cannot go past", err)
        self.assertIn("huge.img", err)
        self.assertIn("4 GiB or more of decoded data after the last clear code", err)
        self.assertNotIn("damaged", err)
        # Damage in the same archive is named as damage.
        r = run(["list", "cut4g.tar.Z"], timeout=600)
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode()
        self.assertIn("damaged or truncated", err)
        self.assertNotIn("4 GiB", err)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    sys.exit(0 if result.wasSuccessful() else 1)
