// Library: the loaded library in its calling order. Every operation runs as ClearStatus, the
// operation, GetStatus under one lock (the record and the current device are process-wide),
// on a thread with COM: each operation initialises COM for its own thread and balances it.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace QelMtp
{
    /// <summary>The library. The constructor calls QelMtp_Initialize on the calling thread (it must
    /// not be a single-threaded apartment: use [MTAThread] or a worker thread); Dispose closes the
    /// device and calls QelMtp_Finalize.</summary>
    public sealed class Library : IDisposable
    {
        const int RpcChangedMode = unchecked((int)0x80010106);
        const string TooOld = "Library: {0} has no QelMtp_GetObjectDetails: this binding needs QelMtpLib {1} or later";
        const string Unreadable = "cannot read the list file {0}: {1}";
        const string SingleThreaded = "Initialize: this thread is a single-threaded apartment; use the library from another thread";
        internal static readonly object Lock = new object();
        internal static Thread Owner;        // the thread in an operation
        internal static object CurrentDevice; // a token per successful open
        readonly int initializedOn;
        readonly string workDir;
        bool disposed;

        /// <summary>The library found beside this assembly, in a bundle's bin/ (Windows) or lib/
        /// folder, or by the runtime's usual search for "QelMtpLib".</summary>
        public Library() : this(null) { }

        /// <summary>The library file, or the folder that holds it.</summary>
        public Library(string libraryPath)
        {
            NativeLoader.Load(libraryPath);
            int hr;
            try { hr = FirstCall(); }
            catch (DllNotFoundException e) { throw Errors.Binding("Library: " + e.Message); }
            if (hr < 0) throw Errors.Binding(hr == RpcChangedMode ? SingleThreaded : "Initialize", hr);
            initializedOn = Thread.CurrentThread.ManagedThreadId;
            workDir = MakeWorkDir();
        }

        // Apart from the constructor: a runtime may bind a method's P/Invoke targets when it compiles
        // the method, which must come after the library was loaded.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static int FirstCall()
        {
            // A library older than the binding lacks exports it declares: refused here, not at the
            // first listing.
            try { Marshal.Prelink(typeof(Native).GetMethod("QelMtp_GetObjectDetails", BindingFlags.Static | BindingFlags.NonPublic)); }
            catch (EntryPointNotFoundException)
            {
                throw Errors.Binding(string.Format(TooOld, NativeLoader.LoadedFrom ?? NativeLoader.LibraryFile, Native.RequiredVersion));
            }
            return Native.QelMtp_Initialize();
        }

        /// <summary>The file the library was loaded from (null when the runtime's search found it).</summary>
        public static string LoadedFrom { get { return NativeLoader.LoadedFrom; } }

        /// <summary>The status record as it is now.</summary>
        public StatusRecord GetStatus() { return ReadStatus(); }

        public IReadOnlyList<DeviceInfo> GetDevices()
        {
            bool none = false;
            IReadOnlyList<DeviceInfo> devices = Listing("devices.txt",
                path => none = Run(() => Native.QelMtp_GetDevices(path), null).Code == Native.Warning,
                path => none ? new List<DeviceInfo>() : ListFile.ReadDevices(path, () => { }));  // none attached: no file
            return devices;
        }

        /// <summary>Opens a device; the library's earlier device is closed, and a Device object for it
        /// throws from then on.</summary>
        public Device Open(string pnpId)
        {
            if (pnpId == null) throw new ArgumentNullException("pnpId");
            var token = new object();
            StatusRecord st = Run(() => Native.QelMtp_OpenDevice(pnpId), () => CurrentDevice = null, () => CurrentDevice = token);
            return new Device(this, pnpId, token, st.Code == Native.Warning);
        }

        public void Dispose()
        {
            if (disposed) return;
            disposed = true;
            Enter();
            try
            {
                Native.QelMtp_CloseDevice();
                CurrentDevice = null;
            }
            finally { Leave(); }
            if (Thread.CurrentThread.ManagedThreadId == initializedOn) Native.QelMtp_Finalize();
            try { Directory.Delete(workDir, true); } catch (IOException) { } catch (UnauthorizedAccessException) { }
        }

        // The folder of this Library's list files: a new one of ours (on Linux readable by us alone).
        static string MakeWorkDir()
        {
            string dir = Path.Combine(Path.GetTempPath(), "qelmtp-" + Guid.NewGuid().ToString("N"));
            if (NativeLoader.Windows) { Directory.CreateDirectory(dir); return dir; }
            const int AT_FDCWD = -100;
            int rc = Posix.MkdirAt(AT_FDCWD, dir, Convert.ToUInt32("700", 8));
            if (rc < 0) throw Errors.Binding("Library: cannot make the list folder " + dir + ": " + Posix.Describe(-rc));
            return dir;
        }

        // A listing through a list file of its own (a new name per call, so that any number of
        // threads may list at once), removed once it was read; `list` runs the export, `read` reads
        // the file. A file that cannot be read is the binding's own failure, never an IOException.
        internal T Listing<T>(string kind, Action<string> list, Func<string, T> read)
        {
            if (disposed) throw new ObjectDisposedException("Library");
            string path = Path.Combine(workDir, Guid.NewGuid().ToString("N") + "-" + kind);
            try
            {
                list(path);
                try { return read(path); }
                catch (IOException e) { throw Errors.Binding(string.Format(Unreadable, path, e.Message)); }
                catch (UnauthorizedAccessException e) { throw Errors.Binding(string.Format(Unreadable, path, e.Message), Errors.AccessDenied); }
            }
            finally
            {
                try { File.Delete(path); } catch (IOException) { } catch (UnauthorizedAccessException) { }
            }
        }

        internal static void Enter()
        {
            if (Owner == Thread.CurrentThread)
                throw Errors.Binding("an operation cannot start while this thread's transfer runs (only Abort may be called meanwhile)");
            Monitor.Enter(Lock);
            Owner = Thread.CurrentThread;
        }

        internal static void Leave()
        {
            Owner = null;
            Monitor.Exit(Lock);
        }

        internal static StatusRecord ReadStatus()
        {
            var message = new char[Native.MessageCapacity];
            int hr;
            ulong done, size;
            uint code = Native.QelMtp_GetStatus(out hr, out done, out size, message);
            int end = Array.IndexOf(message, '\0');
            return new StatusRecord(code, hr, done, size, new string(message, 0, end < 0 ? message.Length : end));
        }

        // ClearStatus, the operation, GetStatus under the lock and with COM; `before` runs first
        // under the lock, `after` once the operation succeeded; `cancel` is what an abort answers.
        internal static StatusRecord Run(Action operation, Action before, Action after = null, Func<string> notOpen = null,
                                         CancellationToken cancel = default(CancellationToken))
        {
            Enter();
            try
            {
                if (notOpen != null)
                {
                    string why = notOpen();
                    if (why != null) throw Errors.Binding(why);
                }
                if (before != null) before();
                using (new Com())
                {
                    Native.QelMtp_ClearStatus();
                    operation();
                    StatusRecord st = ReadStatus();
                    if (st.Code == Native.Error) throw Errors.For(st, cancel);
                    if (after != null) after();
                    return st;
                }
            }
            finally { Leave(); }
        }

        // COM for the calling thread for one operation, balanced when it was given.
        internal sealed class Com : IDisposable
        {
            readonly bool initialized;
            public Com()
            {
                int hr = Native.QelMtp_Initialize();
                if (hr < 0) throw Errors.Binding(hr == RpcChangedMode ? SingleThreaded : "Initialize", hr);
                initialized = true;
            }
            public void Dispose() { if (initialized) Native.QelMtp_Finalize(); }
        }
    }
}
