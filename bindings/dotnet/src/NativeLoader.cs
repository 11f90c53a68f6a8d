// Where the library comes from. The P/Invoke declarations name "QelMtpLib"; loading a file of
// that name first makes the runtime's own lookup find the module already loaded.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace QelMtp
{
    internal static class NativeLoader
    {
        internal static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
        internal static string LibraryFile { get { return Windows ? "QelMtpLib.dll" : "libQelMtpLib.so"; } }
        internal static string SimFile { get { return Windows ? "QelMtpSim.dll" : "libQelMtpSim.so"; } }
        // A bundle keeps the library in bin/ (Windows) or lib/, the simulated service in testing/ on Windows.
        static string LibraryDir { get { return Windows ? "bin" : "lib"; } }

        const string Shadowed = "Library: cannot use {0}: the runtime calls {1} beside the assembly instead; remove that one or name it";
        static readonly object Gate = new object();
        static string loadedFrom;

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibraryW(string path);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlopen(byte[] path, int mode);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlerror();

        // The file the library was loaded from, or null when the runtime's search found it.
        internal static string LoadedFrom { get { lock (Gate) return loadedFrom; } }

        // Loads the library: `path` is the file or the folder that holds it; null looks beside this
        // assembly, then in the bin/ (Windows) or lib/ folder of it and of up to three folders
        // above it (a bundle's layout), and otherwise leaves it to the runtime's search.
        internal static void Load(string path)
        {
            lock (Gate)
            {
                string file = path == null ? Find() : Directory.Exists(path) ? Path.Combine(path, LibraryFile) : path;
                if (file == null) return;
                file = Path.GetFullPath(file);
                if (loadedFrom != null)
                {
                    if (!string.Equals(loadedFrom, file, StringComparison.Ordinal))
                        throw new QelMtpException("Library: already loaded from " + loadedFrom + ", not " + file, 0, null);
                    return;
                }
                if (!File.Exists(file)) throw new QelMtpException("Library: no such file " + file, 0, null);
                // Mono and .NET on Linux bind the declarations to a library beside the assembly before
                // one loaded already: another file named would load, but not be the one called.
                string beside = Path.GetFullPath(Path.Combine(AssemblyDir(), LibraryFile));
                if (!Windows && file != beside && File.Exists(beside))
                    throw new QelMtpException(string.Format(Shadowed, file, beside), 0, null);
                string failure = LoadFile(file);
                if (failure != null) throw new QelMtpException("Library: cannot load " + file + ": " + failure, 0, null);
                loadedFrom = file;
            }
        }

        // The simulated service beside the loaded library (on Windows also in the bundle's testing/).
        internal static void LoadSim()
        {
            string from = LoadedFrom;
            if (from == null) return;  // found by the runtime: so is the service, if there is one
            string dir = Path.GetDirectoryName(from);
            var candidates = new List<string> { Path.Combine(dir, SimFile) };
            if (Windows) candidates.Add(Path.Combine(Path.Combine(dir, ".."), Path.Combine("testing", SimFile)));
            foreach (string candidate in candidates)
                if (File.Exists(candidate) && LoadFile(Path.GetFullPath(candidate)) == null) return;
        }

        static string AssemblyDir()
        {
            string start = Path.GetDirectoryName(typeof(NativeLoader).Assembly.Location);
            return string.IsNullOrEmpty(start) ? AppDomain.CurrentDomain.BaseDirectory : start;
        }

        static string Find()
        {
            string start = AssemblyDir();
            string beside = Path.Combine(start, LibraryFile);
            if (File.Exists(beside)) return beside;
            string dir = start;
            for (int up = 0; up <= 3 && dir != null; ++up, dir = Path.GetDirectoryName(dir))
            {
                string candidate = Path.Combine(Path.Combine(dir, LibraryDir), LibraryFile);
                if (File.Exists(candidate)) return candidate;
            }
            return null;
        }

        static string LoadFile(string file) { return Windows ? LoadWindows(file) : LoadPosix(file); }

        // Each platform's loader in a method of its own, so that only its own import is bound.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static string LoadWindows(string file)
        {
            return LoadLibraryW(file) != IntPtr.Zero ? null : "error " + Marshal.GetLastWin32Error();
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static string LoadPosix(string file)
        {
            const int RTLD_NOW = 2, RTLD_GLOBAL = 0x100;
            byte[] name = System.Text.Encoding.UTF8.GetBytes(file + "\0");
            if (dlopen(name, RTLD_NOW | RTLD_GLOBAL) != IntPtr.Zero) return null;
            IntPtr reason = dlerror();
            return reason == IntPtr.Zero ? "dlopen failed" : Marshal.PtrToStringAnsi(reason);
        }
    }
}
