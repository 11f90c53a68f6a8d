// The .NET binding under Mono: a small test program (this file and the others of tests/), one method per case, against the simulated
// platform. Its last line is "N passed, N failed"; it exits with 1 when a case failed.
//   mono BindingTests.exe [LIBRARY-FOLDER]
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Threading;
using QelMtp;

static partial class BindingTests
{
    const ulong PatternSize = 3 * 65536 + 123;
    const string Scenario = @"{""devices"": [
      {""pnpId"": ""test:phone"", ""friendlyName"": ""Test Phone"", ""manufacturer"": ""Qel Tests"",
       ""description"": ""Phone for the binding tests"", ""transferSize"": 65536, ""objects"": [
        {""id"": ""s1"", ""parent"": ""DEVICE"", ""kind"": ""storage"", ""name"": ""Internal storage""},
        {""id"": ""f1"", ""parent"": ""s1"", ""kind"": ""folder"", ""name"": ""DCIM""},
        {""id"": ""f2"", ""parent"": ""f1"", ""kind"": ""folder"", ""name"": ""Camera""},
        {""id"": ""p1"", ""parent"": ""f2"", ""originalFileName"": ""IMG_0001.jpg"", ""data"": {""pattern"": 196731}},
        {""id"": ""p2"", ""parent"": ""f2"", ""originalFileName"": ""Ünïcödé 名前 📷.txt"", ""data"": {""text"": ""grüße\n""}},
        {""id"": ""big"", ""parent"": ""s1"", ""originalFileName"": ""big.bin"", ""data"": {""pattern"": 67108864}},
        {""id"": ""h1"", ""parent"": ""s1"", ""originalFileName"": ""tab\there""}]},
      {""pnpId"": ""test:readonly"", ""access"": ""readonly"",
       ""objects"": [{""id"": ""rs"", ""parent"": ""DEVICE"", ""kind"": ""storage"", ""name"": ""Tablet storage""}]}]}";

    static string libraryPath;
    static string scratch;

    // Reports on the calling thread, at once (Progress<T> would post them elsewhere).
    sealed class Recorder : IProgress<TransferProgress>
    {
        public readonly List<TransferProgress> Seen = new List<TransferProgress>();
        public Action<TransferProgress> Also;
        public void Report(TransferProgress value) { lock (Seen) Seen.Add(value); if (Also != null) Also(value); }
    }

    static byte[] Pattern(ulong size)
    {
        var bytes = new byte[size];
        for (ulong i = 0; i < size; ++i) bytes[i] = (byte)((i * 0x9E3779B1UL) >> 24);
        return bytes;
    }

    static void Expect(bool condition, string what) { if (!condition) throw new Exception("expected: " + what); }
    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected <" + expected + ">, got <" + actual + ">");
    }
    static TException Throws<TException>(Action action, string what) where TException : Exception
    {
        try { action(); }
        catch (TException e) { return e; }
        catch (Exception e) { throw new Exception(what + ": expected " + typeof(TException).Name + ", got " + e.GetType().Name + ": " + e.Message); }
        throw new Exception(what + ": expected " + typeof(TException).Name + ", nothing thrown");
    }

    // Each case gets the library with the test devices; afterwards every resource is given back.
    static void WithPhone(Action<Library, Device> body)
    {
        Simulation.Reset();
        Simulation.LoadScenario(Scenario);
        using (var lib = new Library(libraryPath))
        {
            using (Device phone = lib.Open("test:phone")) body(lib, phone);
        }
        Simulation.SetStreamDelay(0);
        foreach (string counter in new[] { "objects", "taskmem", "streams", "files", "allocations" })
            Equal(0L, Simulation.GetCounter(counter), "live counter " + counter);
    }

    static void DevicesAsRecords() => WithPhone((lib, phone) =>
    {
        IReadOnlyList<DeviceInfo> devices = lib.GetDevices();
        Equal(2, devices.Count, "devices");
        DeviceInfo d = devices[0];
        Equal("test:phone|Test Phone|Qel Tests|Phone for the binding tests",
              string.Join("|", d.PnpId, d.FriendlyName, d.Manufacturer, d.Description), "first device");
        Simulation.LoadScenario(@"{""devices"": []}");
        Equal(0, lib.GetDevices().Count, "no device is an empty list");
        Equal(2u, lib.GetStatus().Code, "a Warning, not an error");
    });

    static void ChildrenAndResolve() => WithPhone((lib, phone) =>
    {
        IReadOnlyList<Entry> camera = phone.GetChildren("f2");
        Equal("p1 False IMG_0001.jpg f2 196731|p2 False Ünïcödé 名前 📷.txt f2 8",
              string.Join("|", camera.Select(e => e.Id + " " + e.IsFolder + " " + e.Name + " " + e.ParentId + " " + e.Size)), "children");
        Equal("{680ADF52-950A-4041-9B41-65E393648155}", camera[0].ContentType, "content type");
        Equal("DCIM,big.bin,tab\there", string.Join(",", phone.GetChildren("s1").Select(e => e.Name)), "a name with a TAB whole");
        Equal("f2", phone.Resolve("/Internal storage/DCIM/Camera").Id, "resolve");
        Equal("DEVICE", phone.Resolve("/").Id, "resolve of the root");
        var e1 = Throws<QelMtpException>(() => phone.Resolve("/Internal storage/Nope"), "missing name");
        Equal(unchecked((int)0x80070490), e1.HResult, "missing name's HRESULT");
    });

    static void DownloadWithProgress() => WithPhone((lib, phone) =>
    {
        var seen = new Recorder();
        string target = Path.Combine(scratch, "p1.jpg");
        Equal(PatternSize, phone.Download("p1", target, seen), "bytes");
        Expect(File.ReadAllBytes(target).SequenceEqual(Pattern(PatternSize)), "the pattern's bytes");
        TransferProgress last = seen.Seen[seen.Seen.Count - 1];
        Equal(PatternSize, last.BytesTransferred, "last progress");
        Equal(PatternSize, last.TotalBytes, "total");
    });

    static void ADownloadIsInPlaceOnceTheLockIsFree() => WithPhone((lib, phone) =>
    {
        // The last report comes after the transfer has let the lock go: what another thread's
        // operation would find then is what the callback finds.
        string target = Path.Combine(scratch, "in-place.jpg");
        var inPlace = new List<bool>();
        var seen = new Recorder { Also = p => inPlace.Add(File.Exists(target)) };
        Equal(PatternSize, phone.Download("p1", target, seen), "bytes");
        Expect(inPlace[inPlace.Count - 1], "the file in place at the last report");
    });

    static void UploadUnderANameOfItsOwn() => WithPhone((lib, phone) =>
    {
        string source = Path.Combine(scratch, "source.bin");
        File.WriteAllBytes(source, Enumerable.Repeat((byte)0xFF, 5000).ToArray());
        Entry created = phone.Upload("f2", source, "📷 Paris.jpg");
        Equal("📷 Paris.jpg 5000 f2", created.Name + " " + created.Size + " " + created.ParentId, "created");
        Equal(5000UL, phone.Download(created.Id, Path.Combine(scratch, "again.bin")), "downloaded again");
        var missing = Throws<QelMtpException>(() => phone.Upload("f2", Path.Combine(scratch, "nosuch.bin")), "missing local file");
        Equal(unchecked((int)0x80070002), missing.HResult, "missing local file's HRESULT");
        Expect(missing.Context.StartsWith("UploadFile:", StringComparison.Ordinal), "context " + missing.Context);
    });

    static void CancellationEndsInOperationCanceled() => WithPhone((lib, phone) =>
    {
        Simulation.SetStreamDelay(20000);  // 1024 chunks: 20 s unless stopped
        string target = Path.Combine(scratch, "big.bin");
        using (var cts = new CancellationTokenSource())
        {
            cts.CancelAfter(300);
            var e = Throws<OperationCanceledException>(() => phone.Download("big", target, null, cts.Token), "cancelled");
            Equal(cts.Token, e.CancellationToken, "the token");
            var inner = (QelMtpException)e.InnerException;
            Equal("StreamCopy:Abort", inner.Context, "context");
            Expect(inner.Status.BytesTransferred > 0 && inner.Status.BytesTransferred < inner.Status.ObjectSize, "partial");
            Expect(!File.Exists(target), "no partial file under the target's name");
        }
        Equal(2, phone.GetChildren("f2").Count, "the device is still usable");
    });

    static void AbortFromAnotherThread() => WithPhone((lib, phone) =>
    {
        Simulation.SetStreamDelay(20000);
        var other = new Thread(() => { Thread.Sleep(300); phone.Abort(); });
        other.Start();
        Throws<OperationCanceledException>(() => phone.Download("big", Path.Combine(scratch, "big.bin")), "aborted");
        other.Join();
        Equal(PatternSize, phone.Download("p1", Path.Combine(scratch, "p1.bin")), "an abort is for the running transfer only");
    });

    static void AFailingProgressStopsTheTransfer() => WithPhone((lib, phone) =>
    {
        Simulation.SetStreamDelay(20000);
        var seen = new Recorder { Also = p => { throw new InvalidOperationException("host's own failure"); } };
        Throws<InvalidOperationException>(() => phone.Download("big", Path.Combine(scratch, "big.bin"), seen), "callback failure");
        Equal("StreamCopy:Abort", lib.GetStatus().Message, "the copy was stopped");
    });

    static void ReadOnlyAfterAWarning() => WithPhone((lib, phone) =>
    {
        using (Device tablet = lib.Open("test:readonly"))
        {
            Expect(tablet.ReadOnly, "read only");
            var e = Throws<QelMtpException>(() => tablet.CreateFolder("rs", "New"), "edit refused");
            Equal(unchecked((int)0x80070005), e.HResult, "E_ACCESSDENIED");
            Expect(!phone.IsOpen, "the earlier device is closed");
            var closed = Throws<QelMtpException>(() => phone.GetChildren(), "earlier device");
            Expect(closed.Status == null && closed.Context.Contains("not open"), closed.Context);
        }
    });

    static void EditsAndTheirFailures() => WithPhone((lib, phone) =>
    {
        Entry folder = phone.CreateFolder("s1", "Trips");
        Equal("Trips True", folder.Name + " " + folder.IsFolder, "created folder");
        phone.Rename(folder.Id, "Holidays");
        Equal("Holidays", phone.GetChildren("s1").Single(e => e.Id == folder.Id).Name, "renamed");
        phone.Remove(folder.Id);
        Expect(phone.GetChildren("s1").All(e => e.Id != folder.Id), "removed");
        var full = Throws<QelMtpException>(() => phone.Remove("f1"), "a folder with children");
        Equal(unchecked((int)0x80070091), full.HResult, "ERROR_DIR_NOT_EMPTY");
        Equal(full.Status.Message, full.Context, "context is the record's message");
        Simulation.Unplug("test:phone");
        var gone = Throws<QelMtpException>(() => phone.GetChildren("s1"), "unplugged");
        Equal(unchecked((int)0x802A0002), gone.HResult, "E_WPD_DEVICE_NOT_OPEN");
    });

    static void FolderDevice()
    {
        string dir = Path.Combine(scratch, "folder");
        Directory.CreateDirectory(dir);
        File.WriteAllText(Path.Combine(dir, "notes.txt"), "hello\n");
        Simulation.Reset();
        Simulation.AttachFolder("folder:test", "Folder", dir);
        using (var lib = new Library(libraryPath))
        using (Device device = lib.Open("folder:test"))
        {
            Entry notes = device.Resolve("/" + device.GetChildren()[0].Name + "/notes.txt");
            string copy = Path.Combine(scratch, "notes-copy.txt");
            Equal(6UL, device.Download(notes.Id, copy), "download");
            var exists = Throws<QelMtpException>(() => device.Upload(device.GetChildren()[0].Id, copy, "notes.txt"), "name taken");
            Equal(unchecked((int)0x80070050), exists.HResult, "ERROR_FILE_EXISTS");
        }
        Equal(0L, Simulation.GetCounter("objects"), "objects");
    }

    static long StatusKiB(string field)
    {
        foreach (string line in File.ReadAllLines("/proc/self/status"))
            if (line.StartsWith(field + ":", StringComparison.Ordinal))
                return long.Parse(line.Substring(field.Length + 1).Trim().Split(' ')[0]);
        throw new Exception("no " + field);
    }

    // A listing of 100,000 entries grows the process by well under 150 MB (Linux: reads /proc).
    static void ListingOf100000EntriesStaysSmall()
    {
        if (!File.Exists("/proc/self/clear_refs")) { Console.WriteLine("skip (no /proc)"); return; }
        const int count = 100000;
        var json = new System.Text.StringBuilder(@"{""devices"": [{""pnpId"": ""big"", ""objects"": [");
        json.Append(@"{""id"": ""s"", ""parent"": ""DEVICE"", ""kind"": ""storage"", ""name"": ""Internal storage""}");
        for (int i = 0; i < count; ++i)
            json.AppendFormat(@",{{""id"": ""o{0}"", ""parent"": ""s"", ""originalFileName"": ""IMG_{0:D8}.jpg"", ""size"": {1}}}", i, 3000000 + i);
        json.Append("]}]}");
        Simulation.Reset();
        Simulation.LoadScenario(json.ToString());
        json = null;
        GC.Collect();
        using (var lib = new Library(libraryPath))
        using (Device device = lib.Open("big"))
        {
            File.WriteAllText("/proc/self/clear_refs", "5");  // the peak resident size starts again here
            long before = StatusKiB("VmRSS");
            IReadOnlyList<Entry> entries = device.GetChildren("s");
            long grown = (StatusKiB("VmHWM") - before) * 1024;
            Console.WriteLine("     listing " + entries.Count + " entries grew the process by " + (grown / 1e6).ToString("F1") + " MB");
            Equal(count, entries.Count, "entries");
            Expect(grown < 150L * 1000 * 1000, "growth under 150 MB");
        }
        Simulation.Reset();
    }

    // Without a path, the binding finds the library beside this program (a folder holding the
    // assembly, its dll map and the libraries), else the one of the tree this program lies in
    // (bindings/dotnet/bin/ of an install tree: ../../../lib).
    static void LibraryFoundBesideOrInTheBundle()
    {
        if (libraryPath != null) { Console.WriteLine("     library named: " + Library.LoadedFrom); return; }
        string exeDir = Path.GetDirectoryName(typeof(BindingTests).Assembly.Location);
        string beside = Path.Combine(exeDir, "libQelMtpLib.so");
        string expected = File.Exists(beside) ? beside
            : Path.GetFullPath(Path.Combine(exeDir, Path.Combine("..", Path.Combine("..", Path.Combine("..", Path.Combine("lib", "libQelMtpLib.so"))))));
        Equal(expected, Library.LoadedFrom, "the library found");
        Console.WriteLine("     found " + expected + (Environment.GetEnvironmentVariable("LD_LIBRARY_PATH") == null ? " without LD_LIBRARY_PATH" : ""));
    }

    static void ScenarioRefused()
    {
        var e = Throws<QelMtpException>(() => Simulation.LoadScenario("{\"devices\": 5}"), "bad scenario");
        Expect(e.Context.StartsWith("LoadScenario: ", StringComparison.Ordinal) && e.Context.Length > 14, e.Context);
    }

    static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "--load") return Load(args[1]);
        libraryPath = args.Length > 0 ? args[0] : null;
        scratch = Path.Combine(Path.GetTempPath(), "qelmtp-dotnet-" + System.Diagnostics.Process.GetCurrentProcess().Id);
        Directory.CreateDirectory(scratch);
        new Library(libraryPath).Dispose();  // loads the library, so that Simulation finds its platform
        int passed = 0, failed = 0;
        foreach (MethodInfo test in typeof(BindingTests).GetMethods(BindingFlags.Static | BindingFlags.NonPublic)
                     .Where(m => m.ReturnType == typeof(void) && m.GetParameters().Length == 0 && !m.Name.Contains("<")).OrderBy(m => m.MetadataToken))
        {
            try
            {
                test.Invoke(null, null);
                ++passed;
                Console.WriteLine("ok   " + test.Name);
            }
            catch (TargetInvocationException e)
            {
                ++failed;
                Console.WriteLine("FAIL " + test.Name + ": " + e.InnerException);
            }
        }
        Directory.Delete(scratch, true);
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed > 0 || passed == 0 ? 1 : 0;
    }
}
