#!/usr/bin/env python3
"""flthost against GNU tar on archives that today's tools write.

GNU tar 1.34 and bsdtar write archives at test time from small trees: long
names (101 to 3000 bytes, a 255-byte file name), a hard link, times before
1970 and after 2106, a uid above the octal range with a user name, sparse
files of 3 and 40 extents, a pax global header, GNU tar's default format
with user names (and with none: ids in decimal), paths of 5000 bytes and
two of 4100 bytes that differ only at their end, a 40-byte pax user name,
and an archive cut right after its last member's padding (no end blocks).
Each archive is used plain and through compress. For each, the rows of
`flthost list --json` must be what `tar -tv` lists (a hard link at its
target's size, times as the packed DOS word shows them), and `flthost
extract --all` must write the same regular files, byte for byte, as `tar -x`
(and, whole, those that `tar -x` cannot create: its paths are limited to
4096 bytes, flthost enters one folder at a time).

Environment:
  FLTHOST           the flthost program to test (required)
  FORMATS_WORK      a scratch folder (default: a temporary folder)
  FLTHOST_EMULATOR  "|"-separated command that runs the program (Win32 builds)
Exit status 77 when GNU tar is missing (the test is then skipped).
"""
import calendar
import datetime
import json
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest

FLTHOST = os.environ.get("FLTHOST", "")
EMULATOR = [p for p in os.environ.get("FLTHOST_EMULATOR", "").split("|") if p]
GNU_TAR = shutil.which("tar")
BSDTAR = shutil.which("bsdtar")
COMPRESS = shutil.which("compress")

# The packed DOS time word holds 1980-01-01 00:00:00 to 2107, in even
# seconds; the filter clamps a tar time to 0 .. 2^32 - 1 first.
DOS_START = 315532800
LARGEST_TIME = 2**32 - 1
# A row's size is 32 bits: larger sizes show as the largest value.
LARGEST_SIZE = 2**32 - 1


def gnu_tar_ok():
    if not GNU_TAR:
        return False
    out = subprocess.run([GNU_TAR, "--version"], capture_output=True).stdout
    return b"GNU tar" in out


class Work:
    root = None


def flthost(args, cwd):
    return subprocess.run(EMULATOR + [FLTHOST] + list(args), cwd=cwd, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=600)


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def long_path(total, tag):
    """A relative path of exactly `total` bytes: folders of 90 bytes, then the file."""
    parts, left = [], total
    while left > 100:
        parts.append((tag + "d" * 89)[:90])
        left -= 91
    parts.append((tag + "f" * left)[:left])
    path = "/".join(parts)
    assert len(path) == total
    return path


def write_deep(root, path, data):
    """Writes `data` to `path` below `root` one folder at a time, so that a
    path longer than the system takes in one call can be made."""
    parts = path.split("/")
    fd = os.open(root, os.O_RDONLY)
    try:
        for part in parts[:-1]:
            try:
                os.mkdir(part, dir_fd=fd)
            except FileExistsError:
                pass
            sub = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = sub
        out = os.open(parts[-1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
        os.write(out, data)
        os.close(out)
    finally:
        os.close(fd)


def make_sparse(path, extents, extent_bytes, gap):
    """A sparse file: `extents` runs of data separated by holes of `gap` bytes."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for k in range(extents):
            f.seek(k * (extent_bytes + gap) + gap)
            f.write(bytes((k * 7 + i) % 251 for i in range(extent_bytes)))
        f.truncate(extents * (extent_bytes + gap) + gap)


def make_trees(root):
    """Source trees; each archive is made from one of them."""
    names = os.path.join(root, "names")
    for n in (101, 255, 256, 1000, 3000):
        write(os.path.join(names, long_path(n, "n%d" % n)), b"length %d\n" % n)
    write(os.path.join(names, "f" * 251 + ".txt"), b"a file name of 255 bytes\n")
    write(os.path.join(names, "hl/target.txt"), b"the target of a hard link\n" * 40)
    os.link(os.path.join(names, "hl/target.txt"), os.path.join(names, "hl/link.txt"))
    write(os.path.join(names, "short.txt"), b"short\n")

    times = os.path.join(root, "times")
    for name, seconds in (("before-1970", -1000000), ("just-past-2106", 4294967296),
                          ("year-2150", 5680281600), ("usual", 1600000001)):
        write(os.path.join(times, name), name.encode() + b"\n")
        os.utime(os.path.join(times, name), (seconds, seconds))

    sparse = os.path.join(root, "sparse")
    make_sparse(os.path.join(sparse, "three.img"), 3, 4096, 65536)
    make_sparse(os.path.join(sparse, "forty.img"), 40, 4096, 8192)
    write(os.path.join(sparse, "plain.txt"), b"not sparse\n")

    # 1,500 extents of 512 bytes: with raw hole detection GNU tar writes a
    # map of three windows of the filter (512 extents each).
    longmap = os.path.join(root, "longmap")
    make_sparse(os.path.join(longmap, "long-map.img"), 1500, 512, 512)

    owner = os.path.join(root, "owner")
    write(os.path.join(owner, "owned.txt"), b"owned by uid 3000000\n")

    # Paths longer than the 4095 bytes once kept: one of 5000 bytes, and two
    # of 4100 that differ only in their last bytes.
    deep = os.path.join(root, "deep")
    os.makedirs(deep)
    write_deep(deep, long_path(5000, "p"), b"a path of 5000 bytes\n")
    stem = long_path(4094, "q")
    write_deep(deep, stem + "first", b"the first of two paths of 4100 bytes\n")
    write_deep(deep, stem + "secnd", b"the second of two paths of 4100 bytes\n")
    write(os.path.join(deep, "short.txt"), b"short\n")
    return {"names": names, "times": times, "sparse": sparse, "longmap": longmap, "owner": owner,
            "deep": deep}


# Archives: name, tool, its options, tree. GNU tar writes the members a
# format cannot hold as errors (exit status 2) and leaves them out. CUT is
# no tool option: the archive is cut right after its last member's padding.
GNU = "gnu"
BSD = "bsd"
CUT = "cut-after-the-last-member"
ARCHIVES = [
    ("gnu-names", GNU, ["--format=gnu"], "names"),
    ("oldgnu-names", GNU, ["--format=oldgnu"], "names"),
    ("posix-names", GNU, ["--format=posix"], "names"),
    ("ustar-names", GNU, ["--format=ustar"], "names"),
    ("gnu-times", GNU, ["--format=gnu"], "times"),
    ("posix-times", GNU, ["--format=posix"], "times"),
    ("ustar-times", GNU, ["--format=ustar"], "times"),
    ("gnu-owner", GNU, ["--format=gnu", "--owner=bigowner:3000000", "--group=biggroup:3000001"],
     "owner"),
    ("posix-owner", GNU, ["--format=posix", "--owner=bigowner:3000000",
                          "--group=biggroup:3000001"], "owner"),
    ("posix-global", GNU, ["--format=posix", "--pax-option=uname=globaluser,gname=globalgroup"],
     "names"),
    # GNU tar's default format: its magic "ustar  " carries user names.
    ("gnu-default-owners", GNU, ["--owner=alice:1234", "--group=staff:567"], "names"),
    ("gnu-default-numeric", GNU, ["--numeric-owner"], "owner"),
    ("gnu-default-cut", GNU, ["--owner=alice:1234", "--group=staff:567", CUT], "names"),
    ("posix-cut", GNU, ["--format=posix", CUT], "times"),
    ("posix-deep", GNU, ["--format=posix"], "deep"),
    ("gnu-deep", GNU, [], "deep"),
    ("posix-40-byte-owner", GNU, ["--format=posix", "--owner=" + "o" * 40 + ":1234",
                                  "--group=" + "g" * 40 + ":567"], "owner"),
    ("bsdtar-pax-deep", BSD, ["--format", "pax"], "deep"),
    # No magic at all: the numeric ids, as UID and GID.
    ("v7-owner", GNU, ["--format=v7"], "owner"),
    ("gnu-sparse", GNU, ["--format=gnu", "--sparse"], "sparse"),
    ("posix-sparse-0.0", GNU, ["--format=posix", "--sparse", "--sparse-version=0.0"], "sparse"),
    ("posix-sparse-0.1", GNU, ["--format=posix", "--sparse", "--sparse-version=0.1"], "sparse"),
    ("posix-sparse-1.0", GNU, ["--format=posix", "--sparse", "--sparse-version=1.0"], "sparse"),
    ("gnu-sparse-long-map", GNU, ["--format=gnu", "--sparse", "--hole-detection=raw"], "longmap"),
    ("posix-sparse-0.0-long-map", GNU, ["--format=posix", "--sparse", "--sparse-version=0.0",
                                        "--hole-detection=raw"], "longmap"),
    ("posix-sparse-0.1-long-map", GNU, ["--format=posix", "--sparse", "--sparse-version=0.1",
                                        "--hole-detection=raw"], "longmap"),
    ("posix-sparse-1.0-long-map", GNU, ["--format=posix", "--sparse", "--sparse-version=1.0",
                                        "--hole-detection=raw"], "longmap"),
    ("bsdtar-pax-names", BSD, ["--format", "pax"], "names"),
    ("bsdtar-gnutar-names", BSD, ["--format", "gnutar"], "names"),
    ("bsdtar-pax-times", BSD, ["--format", "pax"], "times"),
    ("bsdtar-pax-sparse", BSD, ["--format", "pax"], "sparse"),
]


def shown_time(seconds):
    """What the row's Modified column shows for a tar time."""
    seconds = min(max(seconds, 0), LARGEST_TIME)
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    if seconds < DOS_START:
        t = t.replace(year=1980, month=1, day=1)
    t = t.replace(second=t.second - t.second % 2)
    return t.strftime("%Y-%m-%d %H:%M:%S")


def strip_dot(path):
    while path.startswith("./") or path.startswith("/"):
        path = path[2:] if path.startswith("./") else path[1:]
    return path


def tar_rows(archive):
    """The rows GNU tar lists: regular files and hard links, with what a row shows."""
    out = subprocess.run([GNU_TAR, "-tvf", archive, "--full-time", "--utc", "--numeric-owner"],
                         capture_output=True, check=True).stdout
    named = subprocess.run([GNU_TAR, "-tvf", archive, "--full-time", "--utc"],
                           capture_output=True, check=True).stdout
    rows = []
    for line, named_line in zip(out.splitlines(), named.splitlines()):
        fields = line.split(None, 5)
        kind = fields[0][:1]
        if kind not in (b"-", b"h"):
            continue
        names = named_line.split(None, 5)[1].split(b"/", 1)
        uid, gid = (int(x) for x in fields[1].split(b"/"))
        day, clock = fields[3].decode(), fields[4].decode()
        seconds = calendar.timegm(datetime.datetime.strptime(
            day + " " + clock.split(".")[0], "%Y-%m-%d %H:%M:%S").timetuple())
        rest = fields[5]
        target = None
        if kind == b"h":
            rest, target = rest.split(b" link to ", 1)
        rows.append({"path": rest, "size": int(fields[2]), "seconds": seconds, "uid": uid,
                     "gid": gid, "uname": names[0], "gname": names[1], "target": target})
    # A hard link shows the size of the latest earlier row of its target.
    for n, row in enumerate(rows):
        if row["target"] is not None:
            row["size"] = 0
            for earlier in reversed(rows[:n]):
                if strip_dot(earlier["path"].decode()) == strip_dot(row["target"].decode()):
                    row["size"] = earlier["size"]
                    break
    return rows


def owner_text(number, octal_width):
    """An old header's id as the filter shows it: its octal text, or the
    decimal value of a base-256 field."""
    if number < 8 ** octal_width:
        return "%0*o" % (octal_width, number)
    return str(number)


def files_below(folder):
    """The regular files below `folder` and their bytes, by relative path; read
    one folder at a time, so that paths of any length are found."""
    found = {}
    for base, dirs, files, fd in os.fwalk(folder):
        rel = os.path.relpath(base, folder)
        for name in files:
            try:
                f = os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=fd)
            except OSError:
                continue  # a symbolic link
            try:
                if not stat.S_ISREG(os.fstat(f).st_mode):
                    continue
                chunks = []
                while True:
                    chunk = os.read(f, 1 << 20)
                    if not chunk:
                        break
                    chunks.append(chunk)
            finally:
                os.close(f)
            found[name if rel == "." else rel + "/" + name] = b"".join(chunks)
    return found


def cut_after_last_member(archive):
    """Cuts `archive` right after its last member's data and padding: no end
    blocks."""
    with tarfile.open(archive) as t:
        last = t.getmembers()[-1]
    end = last.offset_data + (last.size + 511) // 512 * 512
    with open(archive, "r+b") as f:
        f.truncate(end)


class Formats(unittest.TestCase):
    """One test per archive, plain and compressed."""

    def check(self, name, tool, options, tree):
        work = os.path.join(Work.root, name)
        os.makedirs(work)
        plain = os.path.join(work, name + ".tar")
        cut = CUT in options
        options = [o for o in options if o != CUT]
        if tool == GNU:
            r = subprocess.run([GNU_TAR, "-cf", plain] + options + ["-C", Work.trees[tree], "."],
                               capture_output=True)
            self.assertIn(r.returncode, (0, 2), r.stderr)
        else:
            if not BSDTAR:
                self.skipTest("bsdtar is not installed")
            r = subprocess.run([BSDTAR, "-cf", plain] + options + ["-C", Work.trees[tree], "."],
                               capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
        if cut:
            cut_after_last_member(plain)
        variants = [plain]
        if COMPRESS:
            z = plain + ".Z"
            with open(z, "wb") as out:
                subprocess.run([COMPRESS, "-c", plain], stdout=out, check=True)
            variants.append(z)
        expected = tar_rows(plain)
        self.assertTrue(expected, name + ": tar lists no file")
        reference = os.path.join(work, "by-tar")
        os.makedirs(reference)
        r = subprocess.run([GNU_TAR, "-xf", plain, "-C", reference], capture_output=True)
        wanted = files_below(reference)
        if r.returncode != 0:
            # GNU tar cannot create a path of more than 4096 bytes: such
            # files are wanted as the source tree holds them.
            self.assertIn(b"File name too long", r.stderr)
            for path, data in files_below(Work.trees[tree]).items():
                wanted.setdefault(path, data)
        # Every header with a magic ("ustar" and a NUL, or GNU's "ustar  ")
        # carries names; only v7 shows the ids.
        kind = "oldtar" if "--format=v7" in options else "ustar"
        for archive in variants:
            with self.subTest(archive=os.path.basename(archive)):
                self.check_listing(archive, expected, kind)
                self.check_extraction(archive, wanted, work)

    def check_listing(self, archive, expected, kind):
        r = flthost(["list", os.path.basename(archive), "--json"], os.path.dirname(archive))
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [json.loads(line) for line in r.stdout.decode().splitlines() if line.strip()]
        self.assertEqual(lines[-1], {"end": "ok"})
        self.assertEqual(lines[0]["kind"], kind)
        rows = lines[1:-1]
        self.assertEqual([row["path"].encode("utf-8", "surrogateescape") for row in rows],
                         [e["path"] for e in expected])
        for row, e in zip(rows, expected):
            what = e["path"][:60]
            self.assertEqual(row["size"], min(e["size"], LARGEST_SIZE), what)
            self.assertEqual(row["modified"], shown_time(e["seconds"]), what)
            if kind == "ustar":
                self.assertEqual((row["user"].encode(), row["group"].encode()),
                                 (e["uname"], e["gname"]), what)
            else:
                self.assertEqual((row["user"], row["group"]),
                                 (owner_text(e["uid"], 7), owner_text(e["gid"], 7)), what)

    def check_extraction(self, archive, wanted, work):
        target = os.path.join(work, "by-flthost-" + os.path.basename(archive))
        r = flthost(["extract", os.path.basename(archive), "--all", "-C", target, "--quiet"],
                    os.path.dirname(archive))
        got = files_below(target)
        # Under wine a Win32 path reaches the system as one path of this
        # machine, which holds 4095 bytes: a deeper file cannot be created
        # there, and must fail with the system's reason, never be cut.
        missing = sorted(set(wanted) - set(got))
        if EMULATOR:
            for path in missing:
                self.assertGreaterEqual(len(os.fsencode(os.path.join(target, path))), 4096, path[:80])
                self.assertIn(b"cannot create", r.stderr)
        else:
            self.assertEqual(missing, [])
        self.assertEqual(r.returncode, 1 if missing else 0, r.stderr[-2000:])
        self.assertEqual(sorted(set(got) - set(wanted)), [])
        for path in got:
            self.assertTrue(got[path] == wanted[path], path[:80])


def pax_record(keyword, value):
    """The pax record "<length> <keyword>=<value>\\n"; the length counts all of it."""
    body = b" %s=%s\n" % (keyword, value)
    length = len(body) + 1
    while len(b"%d" % length) + len(body) != length:
        length += 1
    return b"%d" % length + body


class OneByteExtents(unittest.TestCase):
    """A pax 0.1 map of 1,500 one-byte extents, as Python's tarfile reads it."""

    def test_extracts_as_python_tarfile_does(self):
        extents = [(2 * k + 1, 1) for k in range(1500)]
        real = 3001
        data = bytes((k * 7 + 1) % 251 for k in range(len(extents)))
        sparse_map = b",".join(b"%d,%d" % e for e in extents)
        records = (pax_record(b"GNU.sparse.size", b"%d" % real) +
                   pax_record(b"GNU.sparse.numblocks", b"%d" % len(extents)) +
                   pax_record(b"GNU.sparse.name", b"one-byte.img") +
                   pax_record(b"GNU.sparse.map", sparse_map))
        self.assertLess(len(sparse_map), 2 * 8192, "two windows' worth in one piece of records")

        def header(name, size, flag):
            info = tarfile.TarInfo(name)
            info.size = size
            info.type = flag
            return info.tobuf(format=tarfile.USTAR_FORMAT)

        def padded(b):
            return b + bytes(-len(b) % 512)

        archive = (header("./PaxHeaders/one-byte.img", len(records), tarfile.XHDTYPE) +
                   padded(records) + header("./GNUSparseFile.0/one-byte.img", len(data), b"0") +
                   padded(data) + bytes(1024))
        work = os.path.join(Work.root, "one-byte")
        os.makedirs(work)
        plain = os.path.join(work, "one-byte.tar")
        with open(plain, "wb") as f:
            f.write(archive)
        by_tarfile = os.path.join(work, "by-tarfile")
        with tarfile.open(plain) as t:
            t.extractall(by_tarfile)
        wanted = files_below(by_tarfile)
        self.assertEqual(list(wanted), ["one-byte.img"])
        self.assertEqual(len(wanted["one-byte.img"]), real)
        variants = [plain]
        if COMPRESS:
            with open(plain + ".Z", "wb") as out:
                subprocess.run([COMPRESS, "-c", plain], stdout=out, check=True)
            variants.append(plain + ".Z")
        for archive_path in variants:
            with self.subTest(archive=os.path.basename(archive_path)):
                Formats.check_extraction(self, archive_path, wanted, work)


def add_tests():
    for name, tool, options, tree in ARCHIVES:
        def test(self, name=name, tool=tool, options=options, tree=tree):
            self.check(name, tool, options, tree)
        setattr(Formats, "test_" + name.replace("-", "_").replace(".", "_"), test)


add_tests()


def main():
    if not FLTHOST:
        print("FLTHOST is not set", file=sys.stderr)
        return 2
    if not gnu_tar_ok():
        print("GNU tar is not installed: skipped", file=sys.stderr)
        return 77
    base = os.environ.get("FORMATS_WORK")
    if base:
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(base)
        Work.root = base
    else:
        Work.root = tempfile.mkdtemp(prefix="flthost-formats-")
    Work.trees = make_trees(os.path.join(Work.root, "trees"))
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
