// Where a download is written. The library creates (or truncates) the path it is given and follows
// links, so the binding gives it a short name of its own inside a private folder of ours in the
// destination folder, and moves the finished file into place only when the copy succeeded: a user's
// file is never touched unless it is the target and replacing was asked for, and a failure, an abort
// or a kill leaves the target as it was. A private folder is ".qelmtp-tmp-" and twelve characters
// a-z0-9, mode 0700, holding only the file "d" (Windows: and "lock"); its run holds a lock on it
// for its life (Linux: flock; Windows: the file "lock" held open), so a later run removes only the
// leftovers of a dead run, and only such folders of the user's that hold nothing else.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Security.Cryptography;
using System.Text.RegularExpressions;

namespace QelMtp
{
    internal abstract class DownloadPlace : IDisposable
    {
        internal const string Prefix = ".qelmtp-tmp-";
        internal const string FileName = "d";
        static readonly Regex OurFolder = new Regex(@"^\.qelmtp-tmp-[a-z0-9]{12}$");

        // The messages of a download's local side.
        protected const string Exists = "Download: {0} exists already (pass overwrite: true to replace it)";
        protected const string TakenMeanwhile = "Download: {0} was created by someone else during the download; it was left as it was";
        protected const string NotRegular = "Download: {0} is not a regular file; only a regular file is replaced";
        protected const string NoFolder = "Download: cannot open the folder {0}: {1}";
        protected const string NoPrivateFolder = "Download: cannot make a private folder in {0}: {1}";
        protected const string NotMoved = "Download: cannot move the finished file to {0}: {1}";
        protected const string BadTarget = "Download: cannot use {0}: {1}";
        protected const string InOurs = "it is in a folder named as the binding's private folders (" + Prefix + "...), whose files a later download would remove";
        protected const string NotPutBack = "Download: {0} became something other than a regular file during the download and could not be put back; it is now {1}";

        protected readonly string target;
        protected readonly bool overwrite;

        protected DownloadPlace(string target, bool overwrite)
        {
            this.target = target;
            this.overwrite = overwrite;
        }

        /// The path the library writes to.
        internal abstract string LibraryPath { get; }
        /// Moves the finished file to the target: replacing nothing, or only a regular file when
        /// replacing was asked for.
        internal abstract void Commit();
        /// Removes the private folder and what is left in it.
        public abstract void Dispose();

        // The place for a download to `path`; refuses an existing target before any byte moves.
        internal static DownloadPlace For(string path, bool overwrite)
        {
            string full = Path.GetFullPath(path);
            if (Path.GetFileName(full).Length == 0) throw new ArgumentException("the path names no file: " + path, "path");
            // What lands in a folder named as ours would be taken for a killed run's leftover and removed.
            if (Ours(Path.GetFileName(Path.GetDirectoryName(full)) ?? "")) throw Failure(BadTarget, full, 0, InOurs);
            DownloadPlace place = NativeLoader.Windows ? (DownloadPlace)new WindowsPlace(full, overwrite) : new PosixPlace(full, overwrite);
            try { place.Prepare(); }
            catch
            {
                place.Dispose();
                throw;
            }
            return place;
        }

        // Checks the target, removes dead runs' leftovers and makes the private folder.
        protected abstract void Prepare();

        protected static bool Ours(string name) { return OurFolder.IsMatch(name); }

        // The folders whose leftovers this process removed already: once per folder is enough (a
        // run killed later belongs to another process, whose next run cleans up), and a batch of
        // downloads into a large folder does not list it again for each file.
        static readonly HashSet<string> Cleaned = new HashSet<string>();

        protected static bool FirstTimeIn(string folder)
        {
            if (folder == null) return true;  // unknown: look again
            lock (Cleaned) return Cleaned.Add(folder);
        }

        protected static string NewName()
        {
            const string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
            var bytes = new byte[12];
            using (var random = RandomNumberGenerator.Create()) random.GetBytes(bytes);
            return Prefix + new string(bytes.Select(b => alphabet[b % alphabet.Length]).ToArray());
        }

        // A folder's entries, by name; none when it cannot be read.
        protected static string[] Names(string folder)
        {
            try { return Directory.GetFileSystemEntries(folder).Select(Path.GetFileName).ToArray(); }
            catch (IOException) { return new string[0]; }
            catch (UnauthorizedAccessException) { return new string[0]; }
        }

        protected static QelMtpException Failure(string format, string what, int hresult, string why)
        {
            return Errors.Binding(string.Format(format, what, why), hresult);
        }
    }

    // Linux: the destination folder and the private folder are held by descriptor from the start;
    // the library writes through /proc/self/fd/N/d and the file is moved between the descriptors,
    // so a folder swapped for a link meanwhile receives nothing. Where the file system has neither
    // renameat2's flags nor hard links, the move checks the name and then renames: a name created
    // in between is replaced (the only window).
    internal sealed class PosixPlace : DownloadPlace
    {
        readonly string name;
        int folder = -1, own = -1;
        string ownName;
        bool keep;

        internal PosixPlace(string target, bool overwrite) : base(target, overwrite) { name = Path.GetFileName(target); }

        protected override void Prepare()
        {
            folder = Posix.Open(Path.GetDirectoryName(target), Posix.O_RDONLY | Posix.O_DIRECTORY);
            if (folder < 0) throw Failure(NoFolder, Path.GetDirectoryName(target), HResultOf(-folder), Posix.Describe(-folder));
            CheckTarget();
            if (FirstTimeIn(Posix.Identity(folder))) RemoveDeadLeftovers();
            MakeOwnFolder();
        }

        internal override string LibraryPath { get { return "/proc/self/fd/" + own + "/" + FileName; } }

        static int HResultOf(int errno)
        {
            switch (errno)
            {
                case Posix.ENOENT: case Posix.ENOTDIR: return Errors.PathNotFound;
                case Posix.EACCES: case Posix.EPERM: return Errors.AccessDenied;
                case Posix.EEXIST: return Errors.FileExists;
                default: return unchecked((int)0x80004005);  // E_FAIL
            }
        }

        void CheckTarget()
        {
            long type = Posix.TypeAt(folder, name);
            if (type < 0) throw Failure(BadTarget, target, HResultOf((int)-type), Posix.Describe((int)-type));
            if (type == 0) return;
            if (!overwrite) throw Failure(Exists, target, Errors.FileExists, null);
            if (type != Posix.S_IFREG) throw Failure(NotRegular, target, Errors.FileExists, null);
        }

        void RemoveDeadLeftovers()
        {
            foreach (string leftover in Names("/proc/self/fd/" + folder).Where(Ours))
            {
                int fd = Posix.OpenAt(folder, leftover, Posix.O_RDONLY | Posix.O_DIRECTORY | Posix.O_NOFOLLOW);
                if (fd < 0) continue;
                try
                {
                    if (Posix.Flock(fd, Posix.LOCK_EX | Posix.LOCK_NB) != 0) continue;  // its run is alive
                    if (!Posix.PrivateOfOurs(fd)) continue;
                    string[] inside = Names("/proc/self/fd/" + fd);
                    if (inside.Any(n => n != FileName)) continue;  // not only ours
                    if (inside.Length > 0 && Posix.TypeAt(fd, FileName) != Posix.S_IFREG) continue;
                    Posix.UnlinkAt(fd, FileName, 0);
                    Posix.UnlinkAt(folder, leftover, Posix.AT_REMOVEDIR);
                }
                finally { Posix.Close(fd); }
            }
        }

        void MakeOwnFolder()
        {
            for (int attempt = 0; own < 0; ++attempt)
            {
                string candidate = NewName();
                int rc = Posix.MkdirAt(folder, candidate, Convert.ToUInt32("700", 8));
                if (rc == -Posix.EEXIST && attempt < 100) continue;
                if (rc < 0) throw Failure(NoPrivateFolder, Path.GetDirectoryName(target), HResultOf(-rc), Posix.Describe(-rc));
                int fd = Posix.OpenAt(folder, candidate, Posix.O_RDONLY | Posix.O_DIRECTORY | Posix.O_NOFOLLOW);
                // Another run may have taken it for a dead leftover between the two calls: a new name.
                if (fd >= 0 && Posix.Flock(fd, Posix.LOCK_EX | Posix.LOCK_NB) == 0) { own = fd; ownName = candidate; }
                else Posix.Close(fd);
                if (attempt >= 100 && own < 0) throw Failure(NoPrivateFolder, Path.GetDirectoryName(target), 0, "no free name");
            }
        }

        internal override void Commit()
        {
            int rc = overwrite ? Replace() : MoveNoReplace();
            if (rc == -Posix.EEXIST) throw Failure(TakenMeanwhile, target, Errors.FileExists, null);
            if (rc < 0) throw Failure(NotMoved, target, HResultOf(-rc), Posix.Describe(-rc));
        }

        static bool Unsupported(int rc) { return rc == -Posix.EINVAL || rc == -Posix.ENOSYS || rc == -Posix.EOPNOTSUPP; }

        // Replacing nothing: renameat2(RENAME_NOREPLACE), else link and unlink, else a look and a rename.
        int MoveNoReplace()
        {
            int rc = Posix.RenameNoReplace(own, FileName, folder, name);
            if (!Unsupported(rc)) return rc;
            rc = Posix.LinkAt(own, FileName, folder, name);
            if (rc != -Posix.EPERM && rc != -Posix.EOPNOTSUPP) return rc;
            return Posix.TypeAt(folder, name) == 0 ? Posix.RenameAt(own, FileName, folder, name) : -Posix.EEXIST;
        }

        // Replacing a regular file only: the two names exchanged, and what came out put back unless
        // it is a regular file (the old file, then removed with the private folder).
        int Replace()
        {
            int rc = Posix.RenameExchange(own, FileName, folder, name);
            if (rc == -Posix.ENOENT) return MoveNoReplace();  // nothing to replace (any more)
            if (Unsupported(rc))
            {
                long type = Posix.TypeAt(folder, name);
                if (type > 0 && type != Posix.S_IFREG) throw Failure(NotRegular, target, Errors.FileExists, null);
                return Posix.RenameAt(own, FileName, folder, name);
            }
            if (rc < 0 || Posix.TypeAt(own, FileName) == Posix.S_IFREG) return rc;
            if (Posix.RenameExchange(own, FileName, folder, name) != 0)
            {
                keep = true;  // what was there is in the private folder now: never removed
                throw Failure(NotPutBack, target, Errors.FileExists, Path.Combine(Path.GetDirectoryName(target), ownName, FileName));
            }
            throw Failure(NotRegular, target, Errors.FileExists, null);
        }

        public override void Dispose()
        {
            if (own >= 0 && !keep)
            {
                Posix.UnlinkAt(own, FileName, 0);  // after a failure, a link's second name, or the file replaced
                Posix.UnlinkAt(folder, ownName, Posix.AT_REMOVEDIR);
            }
            Posix.Close(own);  // the lock goes with the descriptor, once the folder is gone
            Posix.Close(folder);
            own = folder = -1;
        }
    }

    // Windows: names are resolved again at each step (there is no path through a held handle the
    // library could be given). A run marks its private folder live both ways the hosts of ours use
    // there: the folder held open without delete sharing, and its file "lock" held open; a folder
    // is a dead run's only when neither is held. MoveFileExW without MOVEFILE_REPLACE_EXISTING
    // replaces nothing.
    internal sealed class WindowsPlace : DownloadPlace
    {
        const string LockName = "lock";
        const uint DELETE = 0x10000, GENERIC_READ = 0x80000000, FILE_SHARE_READ = 1, FILE_SHARE_WRITE = 2, OPEN_EXISTING = 3;
        const uint FILE_FLAG_BACKUP_SEMANTICS = 0x02000000, FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
        const uint FILE_ATTRIBUTE_DIRECTORY = 0x10, FILE_ATTRIBUTE_DEVICE = 0x40, FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
        const uint INVALID_ATTRIBUTES = 0xFFFFFFFF, MOVEFILE_REPLACE_EXISTING = 1;
        const int ERROR_FILE_NOT_FOUND = 2, ERROR_PATH_NOT_FOUND = 3, ERROR_FILE_EXISTS = 80, ERROR_ALREADY_EXISTS = 183;

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr CreateFileW(string name, uint access, uint share, IntPtr security, uint disposition, uint flags, IntPtr template);
        [DllImport("kernel32", SetLastError = true)] static extern bool CloseHandle(IntPtr handle);
        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)] static extern bool CreateDirectoryW(string name, IntPtr security);
        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)] static extern bool RemoveDirectoryW(string name);
        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)] static extern bool DeleteFileW(string name);
        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)] static extern uint GetFileAttributesW(string name);
        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)] static extern bool MoveFileExW(string from, string to, uint flags);

        static readonly IntPtr Invalid = new IntPtr(-1);
        readonly string dir;
        string own;
        FileStream held;
        IntPtr heldFolder = Invalid;

        internal WindowsPlace(string target, bool overwrite) : base(target, overwrite) { dir = Path.GetDirectoryName(target); }

        protected override void Prepare()
        {
            CheckTarget();
            if (FirstTimeIn(dir.ToUpperInvariant())) RemoveDeadLeftovers();
            MakeOwnFolder();
        }

        internal override string LibraryPath { get { return Path.Combine(own, FileName); } }

        static int HResultOf(int error) { return error == 0 ? unchecked((int)0x80004005) : unchecked((int)(0x80070000 | (uint)error)); }

        void CheckTarget()
        {
            uint attributes = GetFileAttributesW(target);
            if (attributes == INVALID_ATTRIBUTES)
            {
                int error = Marshal.GetLastWin32Error();
                if (error == ERROR_FILE_NOT_FOUND) return;
                throw Failure(error == ERROR_PATH_NOT_FOUND ? NoFolder : BadTarget, error == ERROR_PATH_NOT_FOUND ? dir : target,
                              HResultOf(error), "error " + error);
            }
            if (!overwrite) throw Failure(Exists, target, Errors.FileExists, null);
            if (!Regular(attributes)) throw Failure(NotRegular, target, Errors.FileExists, null);
        }

        static bool Regular(uint attributes)
        {
            return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        }

        void RemoveDeadLeftovers()
        {
            foreach (string leftover in Names(dir).Where(Ours))
            {
                string path = Path.Combine(dir, leftover);
                uint attributes = GetFileAttributesW(path);
                if (attributes == INVALID_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
                string[] inside = Names(path);
                if (!inside.All(n => n == FileName || n == LockName)) continue;  // not only ours
                // Refused while a run holds the folder; held here, nobody else takes it meanwhile.
                IntPtr h = CreateFileW(path, DELETE, 0, IntPtr.Zero, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, IntPtr.Zero);
                if (h == Invalid) continue;
                bool dead = !inside.Contains(LockName) || DeleteFileW(Path.Combine(path, LockName));  // refused while held
                if (dead) DeleteFileW(Path.Combine(path, FileName));
                CloseHandle(h);
                if (dead) RemoveDirectoryW(path);
            }
        }

        void MakeOwnFolder()
        {
            for (int attempt = 0; own == null; ++attempt)
            {
                string candidate = Path.Combine(dir, NewName());
                if (!CreateDirectoryW(candidate, IntPtr.Zero))
                {
                    int error = Marshal.GetLastWin32Error();
                    if (error == ERROR_ALREADY_EXISTS && attempt < 100) continue;
                    throw Failure(NoPrivateFolder, dir, HResultOf(error), "error " + error);
                }
                own = candidate;
                heldFolder = CreateFileW(own, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, IntPtr.Zero, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, IntPtr.Zero);
                held = new FileStream(Path.Combine(own, LockName), FileMode.CreateNew, FileAccess.Write, FileShare.None);
            }
        }

        internal override void Commit()
        {
            uint flags = 0;
            if (overwrite)
            {
                uint attributes = GetFileAttributesW(target);
                if (attributes != INVALID_ATTRIBUTES && !Regular(attributes)) throw Failure(NotRegular, target, Errors.FileExists, null);
                flags = MOVEFILE_REPLACE_EXISTING;
            }
            if (MoveFileExW(LibraryPath, target, flags)) return;
            int error = Marshal.GetLastWin32Error();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) throw Failure(TakenMeanwhile, target, Errors.FileExists, null);
            throw Failure(NotMoved, target, HResultOf(error), "error " + error);
        }

        public override void Dispose()
        {
            if (own == null) return;
            DeleteFileW(LibraryPath);
            if (held != null) held.Dispose();
            held = null;
            DeleteFileW(Path.Combine(own, LockName));
            if (heldFolder != Invalid) CloseHandle(heldFolder);
            heldFolder = Invalid;
            RemoveDirectoryW(own);
            own = null;
        }
    }
}
