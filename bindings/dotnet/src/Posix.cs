// The C library calls a safe download needs on Linux: folders held by descriptor, names resolved
// relative to them and never through a link, moves that replace nothing.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace QelMtp
{
    internal static class Posix
    {
        const string Libc = "libc.so.6";
        internal const int EEXIST = 17, ENOENT = 2, EACCES = 13, EPERM = 1, EINVAL = 22, ENOSYS = 38,
                           EOPNOTSUPP = 95, EWOULDBLOCK = 11, EINTR = 4, ENOTDIR = 20, ELOOP = 40;
        internal const int O_RDONLY = 0, O_CLOEXEC = 0x80000;
        internal const int AT_SYMLINK_NOFOLLOW = 0x100, AT_REMOVEDIR = 0x200;
        internal const uint RENAME_NOREPLACE = 1;
        internal const int LOCK_EX = 2, LOCK_NB = 4;
        internal const uint S_IFMT = 0xF000, S_IFREG = 0x8000, S_IFDIR = 0x4000;

        // The flags whose values differ between architectures (asm-generic against x86).
        static readonly bool Generic = RuntimeInformation.ProcessArchitecture == Architecture.Arm64
                                       || RuntimeInformation.ProcessArchitecture == Architecture.Arm;
        internal static int O_DIRECTORY { get { return Generic ? 0x4000 : 0x10000; } }
        internal static int O_NOFOLLOW { get { return Generic ? 0x8000 : 0x20000; } }

        [DllImport(Libc, SetLastError = true)] static extern int open(byte[] path, int flags, uint mode);
        [DllImport(Libc, SetLastError = true)] static extern int openat(int dirfd, byte[] path, int flags, uint mode);
        [DllImport(Libc, SetLastError = true)] static extern int mkdirat(int dirfd, byte[] path, uint mode);
        [DllImport(Libc, SetLastError = true)] static extern int renameat(int olddirfd, byte[] oldpath, int newdirfd, byte[] newpath);
        [DllImport(Libc, SetLastError = true)]
        static extern int renameat2(int olddirfd, byte[] oldpath, int newdirfd, byte[] newpath, uint flags);
        [DllImport(Libc, SetLastError = true)] static extern int linkat(int olddirfd, byte[] oldpath, int newdirfd, byte[] newpath, int flags);
        [DllImport(Libc, SetLastError = true)] static extern int unlinkat(int dirfd, byte[] path, int flags);
        [DllImport(Libc, SetLastError = true)] static extern int flock(int fd, int operation);
        [DllImport(Libc, SetLastError = true)] static extern int close(int fd);
        [DllImport(Libc, SetLastError = true)] static extern int statx(int dirfd, byte[] path, int flags, uint mask, byte[] buffer);
        [DllImport(Libc)] static extern IntPtr strerror(int errnum);
        [DllImport(Libc)] static extern uint geteuid();

        static byte[] Name(string name) { return Encoding.UTF8.GetBytes(name + "\0"); }
        static int Errno() { return Marshal.GetLastWin32Error(); }

        // Each call answers 0 (or a descriptor) or the errno, negated.
        static int Result(int rc) { return rc >= 0 ? rc : -Errno(); }

        internal static int Open(string path, int flags) { return Result(open(Name(path), flags | O_CLOEXEC, 0)); }
        internal static int OpenAt(int dirfd, string name, int flags) { return Result(openat(dirfd, Name(name), flags | O_CLOEXEC, 0)); }
        internal static int MkdirAt(int dirfd, string name, uint mode) { return Result(mkdirat(dirfd, Name(name), mode)); }
        internal static int RenameAt(int from, string fromName, int to, string toName) { return Result(renameat(from, Name(fromName), to, Name(toName))); }
        internal static int RenameNoReplace(int from, string fromName, int to, string toName)
        {
            try { return Result(renameat2(from, Name(fromName), to, Name(toName), RENAME_NOREPLACE)); }
            catch (EntryPointNotFoundException) { return -ENOSYS; }  // a C library older than 2.28
        }
        internal static int RenameExchange(int from, string fromName, int to, string toName)
        {
            const uint RENAME_EXCHANGE = 2;
            try { return Result(renameat2(from, Name(fromName), to, Name(toName), RENAME_EXCHANGE)); }
            catch (EntryPointNotFoundException) { return -ENOSYS; }
        }
        internal static int LinkAt(int from, string fromName, int to, string toName) { return Result(linkat(from, Name(fromName), to, Name(toName), 0)); }
        internal static int UnlinkAt(int dirfd, string name, int flags) { return Result(unlinkat(dirfd, Name(name), flags)); }
        internal static int Flock(int fd, int operation) { return Result(flock(fd, operation)); }
        internal static void Close(int fd) { if (fd >= 0) close(fd); }

        // The file type bits of the name in the folder, the name itself when it is a link; 0 for
        // no such name, else the errno negated.
        internal static long TypeAt(int dirfd, string name)
        {
            const uint STATX_TYPE = 1;
            var buffer = new byte[256];
            int rc = statx(dirfd, Name(name), AT_SYMLINK_NOFOLLOW, STATX_TYPE, buffer);
            if (rc < 0) { int e = Errno(); return e == ENOENT ? 0 : -e; }
            return BitConverter.ToUInt16(buffer, 0x1C) & S_IFMT;  // stx_mode
        }

        // True for a folder (held as `fd`) of this user's with mode 0700, as a private folder is made.
        internal static bool PrivateOfOurs(int fd)
        {
            const uint STATX_MODE = 2, STATX_UID = 8;
            const int AT_EMPTY_PATH = 0x1000;
            var buffer = new byte[256];
            if (statx(fd, Name(""), AT_EMPTY_PATH, STATX_MODE | STATX_UID, buffer) != 0) return false;
            uint mode = BitConverter.ToUInt16(buffer, 0x1C);
            return (mode & S_IFMT) == S_IFDIR && (mode & 0xFFF) == Convert.ToUInt32("700", 8) && BitConverter.ToUInt32(buffer, 0x14) == geteuid();
        }

        // The identity of the folder held as `fd`: device, inode and birth time (an inode number
        // alone comes back for a new folder once the old one is gone); null when the file system
        // keeps no birth time or it cannot be read.
        internal static string Identity(int fd)
        {
            const uint STATX_INO = 0x100, STATX_BTIME = 0x800;
            const int AT_EMPTY_PATH = 0x1000;
            var buffer = new byte[256];
            if (statx(fd, Name(""), AT_EMPTY_PATH, STATX_INO | STATX_BTIME, buffer) != 0) return null;
            uint got = BitConverter.ToUInt32(buffer, 0);
            if ((got & (STATX_INO | STATX_BTIME)) != (STATX_INO | STATX_BTIME)) return null;
            return BitConverter.ToUInt32(buffer, 0x88) + ":" + BitConverter.ToUInt32(buffer, 0x8C) + ":" + BitConverter.ToUInt64(buffer, 0x20)
                   + "@" + BitConverter.ToInt64(buffer, 0x50) + "." + BitConverter.ToUInt32(buffer, 0x58);
        }

        internal static string Describe(int errno) { return Marshal.PtrToStringAnsi(strerror(errno)) ?? ("errno " + errno); }
    }
}
