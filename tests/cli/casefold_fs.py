#!/usr/bin/env python3
"""A folder that folds case, as every Windows folder does: a FUSE file
system that passes BACKING through at MOUNTPOINT, finding each name in any
case. The flthost tests mount it to extract into such a folder natively.

  casefold_fs.py BACKING MOUNTPOINT     (runs until unmounted)

Needs fusepy (Debian's python3-fusepy) and /dev/fuse. File identities are
the backing files' (use_ino), so that two names of one file are one file.
"""
import errno
import os
import sys

try:
    import fusepy as fuse  # Debian's name for it
except ImportError:
    import fuse


class CaseFolding(fuse.Operations):
    def __init__(self, backing):
        self.backing = os.path.realpath(backing)

    def real(self, path):
        """The backing path of `path`: each name as it is when that exists,
        else the one that differs from it only in case, else as it is (a
        name to create)."""
        real = self.backing
        for name in [n for n in path.split("/") if n]:
            there = os.path.join(real, name)
            if not os.path.lexists(there) and os.path.isdir(real):
                for other in os.listdir(real):
                    if other.casefold() == name.casefold():
                        there = os.path.join(real, other)
                        break
            real = there
        return real

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self.real(path))
        return {key: getattr(st, key) for key in
                ("st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size",
                 "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise fuse.FuseOSError(errno.EACCES)

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self.real(path), length)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {key: getattr(st, key) for key in
                ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                 "f_files", "f_flag", "f_frsize", "f_namemax")}


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    fuse.FUSE(CaseFolding(sys.argv[1]), sys.argv[2], foreground=True, nothreads=True,
              use_ino=True)
