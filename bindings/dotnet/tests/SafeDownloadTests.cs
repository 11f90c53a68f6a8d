// Downloads that touch no file they were not asked to, their data-length rule, the private
// folders they leave (none) and clean up (a dead run's), and listings from many threads.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using QelMtp;

static partial class BindingTests
{
    [DllImport("libc.so.6", SetLastError = true)] static extern int open(byte[] path, int flags, uint mode);
    [DllImport("libc.so.6", SetLastError = true)] static extern int flock(int fd, int operation);
    [DllImport("libc.so.6")] static extern int close(int fd);

    static void Sh(params string[] command)
    {
        var start = new ProcessStartInfo(command[0], string.Join(" ", command.Skip(1).Select(a => "'" + a.Replace("'", "'\\''") + "'")))
            { UseShellExecute = false };
        using (Process p = Process.Start(start))
        {
            p.WaitForExit();
            if (p.ExitCode != 0) throw new Exception("failed: " + string.Join(" ", command));
        }
    }

    // "regular file 644", "fifo", "symbolic link", ... of the name itself.
    static string Kind(string path)
    {
        var start = new ProcessStartInfo("stat", "-c '%F %a' '" + path + "'") { UseShellExecute = false, RedirectStandardOutput = true };
        using (Process p = Process.Start(start))
        {
            string text = p.StandardOutput.ReadToEnd().Trim();
            p.WaitForExit();
            return p.ExitCode == 0 ? text : "none";
        }
    }

    static string Umasked()
    {
        string mask = File.ReadAllLines("/proc/self/status").First(l => l.StartsWith("Umask:", StringComparison.Ordinal)).Substring(6).Trim();
        return Convert.ToString(Convert.ToInt32("666", 8) & ~Convert.ToInt32(mask, 8), 8);
    }

    static string FreshFolder(string name)
    {
        string dir = Path.Combine(scratch, name);
        if (Directory.Exists(dir)) Sh("rm", "-rf", dir);
        Directory.CreateDirectory(dir);
        return dir;
    }

    static string[] Leftovers(string dir)
    {
        return Directory.GetFileSystemEntries(dir, ".qelmtp-tmp-*").Select(Path.GetFileName).ToArray();
    }

    static readonly byte[] UserBytes = Enumerable.Range(0, 105000).Select(i => (byte)(i * 7)).ToArray();

    // Each case: what the folder holds first, the name downloaded, overwrite, the exception (null:
    // success) and what must hold afterwards. p1 is the 196,731-byte pattern.
    static void DownloadsTouchOnlyTheirTarget() => WithPhone((lib, phone) =>
    {
        string outside = Path.Combine(scratch, "outside.txt");
        string longName = new string('n', 251) + ".jpg";
        var cases = new[]
        {
            new { Name = "new file", Setup = (Action<string>)(d => { }), Target = "p.jpg", Overwrite = false, Fails = (Type)null,
                  Check = (Action<string>)(d => Equal("regular file " + Umasked(), Kind(Path.Combine(d, "p.jpg")), "the mode of a new file")) },
            new { Name = "the user's NAME.part", Setup = (Action<string>)(d => File.WriteAllBytes(Path.Combine(d, "p.jpg.part"), UserBytes)),
                  Target = "p.jpg", Overwrite = false, Fails = (Type)null,
                  Check = (Action<string>)(d => Expect(File.ReadAllBytes(Path.Combine(d, "p.jpg.part")).SequenceEqual(UserBytes), "NAME.part untouched")) },
            new { Name = "existing file", Setup = (Action<string>)(d => File.WriteAllBytes(Path.Combine(d, "p.jpg"), UserBytes)),
                  Target = "p.jpg", Overwrite = false, Fails = typeof(AlreadyExistsException),
                  Check = (Action<string>)(d => Expect(File.ReadAllBytes(Path.Combine(d, "p.jpg")).SequenceEqual(UserBytes), "kept")) },
            new { Name = "existing file, overwrite", Setup = (Action<string>)(d => File.WriteAllBytes(Path.Combine(d, "p.jpg"), UserBytes)),
                  Target = "p.jpg", Overwrite = true, Fails = (Type)null, Check = (Action<string>)(d => { }) },
            new { Name = "a link", Setup = (Action<string>)(d => Sh("ln", "-s", outside, Path.Combine(d, "p.jpg"))),
                  Target = "p.jpg", Overwrite = false, Fails = typeof(AlreadyExistsException), Check = (Action<string>)(d => { }) },
            new { Name = "a link, overwrite", Setup = (Action<string>)(d => Sh("ln", "-s", outside, Path.Combine(d, "p.jpg"))),
                  Target = "p.jpg", Overwrite = true, Fails = typeof(AlreadyExistsException),
                  Check = (Action<string>)(d => Equal("symbolic link 777", Kind(Path.Combine(d, "p.jpg")), "the link kept")) },
            new { Name = "a dangling link", Setup = (Action<string>)(d => Sh("ln", "-s", Path.Combine(scratch, "nowhere"), Path.Combine(d, "p.jpg"))),
                  Target = "p.jpg", Overwrite = true, Fails = typeof(AlreadyExistsException),
                  Check = (Action<string>)(d => Equal("none", Kind(Path.Combine(scratch, "nowhere")), "nothing written through it")) },
            new { Name = "a FIFO, overwrite", Setup = (Action<string>)(d => Sh("mkfifo", Path.Combine(d, "p.jpg"))),
                  Target = "p.jpg", Overwrite = true, Fails = typeof(AlreadyExistsException),
                  Check = (Action<string>)(d => Expect(Kind(Path.Combine(d, "p.jpg")).StartsWith("fifo", StringComparison.Ordinal), "still a FIFO")) },
            new { Name = "a character device, overwrite", Setup = (Action<string>)(d => Sh("mknod", Path.Combine(d, "p.jpg"), "c", "1", "3")),
                  Target = "p.jpg", Overwrite = true, Fails = typeof(AlreadyExistsException),
                  Check = (Action<string>)(d => Expect(Kind(Path.Combine(d, "p.jpg")).StartsWith("character special file", StringComparison.Ordinal), "still a device")) },
            new { Name = "a folder, overwrite", Setup = (Action<string>)(d => Directory.CreateDirectory(Path.Combine(d, "p.jpg"))),
                  Target = "p.jpg", Overwrite = true, Fails = typeof(AlreadyExistsException), Check = (Action<string>)(d => { }) },
            new { Name = "a 255-byte name", Setup = (Action<string>)(d => { }), Target = longName, Overwrite = false, Fails = (Type)null,
                  Check = (Action<string>)(d => { }) },
            new { Name = "a 256-byte name", Setup = (Action<string>)(d => { }), Target = longName + "x", Overwrite = false,
                  Fails = typeof(QelMtpException), Check = (Action<string>)(d => { }) },
            new { Name = "no such folder", Setup = (Action<string>)(d => { }), Target = "missing/p.jpg", Overwrite = false,
                  Fails = typeof(NotFoundException), Check = (Action<string>)(d => { }) },
        };
        foreach (var c in cases)
        {
            File.WriteAllBytes(outside, UserBytes);
            string dir = FreshFolder("place");
            c.Setup(dir);
            string target = Path.Combine(dir, c.Target);
            lib.GetDevices();  // a record without bytes
            if (c.Fails == null)
            {
                Equal(PatternSize, phone.Download("p1", target, overwrite: c.Overwrite), c.Name + ": bytes");
                Expect(File.ReadAllBytes(target).SequenceEqual(Pattern(PatternSize)), c.Name + ": the data");
            }
            else
            {
                Exception e = Throws<Exception>(() => phone.Download("p1", target, overwrite: c.Overwrite), c.Name);
                Equal(c.Fails, e.GetType(), c.Name + ": " + e.Message);
                Equal(0UL, lib.GetStatus().BytesTransferred, c.Name + ": refused before any byte moved");
            }
            c.Check(dir);
            Expect(File.ReadAllBytes(outside).SequenceEqual(UserBytes), c.Name + ": the file outside untouched");
            Equal("", string.Join(",", Leftovers(dir)), c.Name + ": leftovers");
        }
        Expect(Throws<QelMtpException>(() => phone.Download("p1", Path.Combine(scratch, new string('n', 256))), "too long")
                   .Context.Contains("too long"), "a name too long says so");
    });

    // Each case: the object's announced size and data; whether it fails; the warning expected.
    static void DownloadsCompleteOnlyWhenTheirBytesAre()
    {
        var cases = new[]
        {
            new { Name = "as announced", Size = "5", Fails = false, Warning = "" },
            new { Name = "fewer than announced", Size = "10", Fails = true, Warning = "" },
            new { Name = "more than announced", Size = "3", Fails = false, Warning = "more than the 3 it announced" },
            new { Name = "no size announced", Size = "0", Fails = false, Warning = "announced no size" },
        };
        foreach (var c in cases)
        {
            Simulation.Reset();
            Simulation.LoadScenario(@"{""devices"": [{""pnpId"": ""liar"", ""objects"": [
                {""id"": ""s"", ""parent"": ""DEVICE"", ""kind"": ""storage"", ""name"": ""S""},
                {""id"": ""t"", ""parent"": ""s"", ""originalFileName"": ""t.txt"", ""size"": " + c.Size + @", ""data"": {""text"": ""hello""}}]}]}");
            string dir = FreshFolder("lengths");
            string target = Path.Combine(dir, "t.txt");
            File.WriteAllBytes(target, UserBytes);
            var warnings = new List<string>();
            using (var lib = new Library(libraryPath))
            using (Device liar = lib.Open("liar"))
            {
                liar.Warning += (sender, text) => warnings.Add(text);
                if (c.Fails)
                {
                    var e = Throws<QelMtpException>(() => liar.Download("t", target, overwrite: true), c.Name);
                    Equal("Download: the device sent 5 of the 10 bytes it announced", e.Context, c.Name + ": message");
                    Expect(File.ReadAllBytes(target).SequenceEqual(UserBytes), c.Name + ": the old file kept");
                }
                else
                {
                    Equal(5UL, liar.Download("t", target, overwrite: true), c.Name + ": bytes");
                    Equal("hello", File.ReadAllText(target), c.Name + ": data");
                }
            }
            Equal(c.Warning.Length == 0 ? 0 : 1, warnings.Count, c.Name + ": warnings " + string.Join("; ", warnings));
            Expect(warnings.All(w => w.Contains(c.Warning)), c.Name + ": " + string.Join("; ", warnings));
            Equal(0, Leftovers(dir).Length, c.Name + ": leftovers");
        }
    }

    // A failure in the middle (device, local disk) or an abort leaves the replaced file as it was.
    static void AFailedDownloadLeavesTheTargetAsItWas()
    {
        var cases = new[]
        {
            new { Name = "device gone", Fault = "IPortableDeviceDataStream::Read", Result = "0x8007001F", Abort = false, Fails = typeof(DeviceGoneException) },
            new { Name = "disk full", Fault = "IStream::Write", Result = "0x80070070", Abort = false, Fails = typeof(QelMtpException) },
            new { Name = "aborted", Fault = "", Result = "", Abort = true, Fails = typeof(AbortedException) },
        };
        foreach (var c in cases)
            WithPhone((lib, phone) =>
            {
                string dir = FreshFolder("failed");
                string target = Path.Combine(dir, "p.jpg");
                File.WriteAllBytes(target, UserBytes);
                if (c.Fault.Length > 0) Simulation.AddFault(c.Fault, 2, c.Result);
                var seen = new Recorder { Also = p => { if (c.Abort && p.BytesTransferred > 0) phone.Abort(); } };
                if (c.Abort) { Simulation.SetStreamDelay(20000); Device.PollInterval = 10; }
                try
                {
                    Exception e = Throws<Exception>(() => phone.Download("p1", target, seen, overwrite: true), c.Name);
                    Equal(c.Fails, e.GetType(), c.Name + ": " + e);
                }
                finally { Device.PollInterval = 100; }
                Expect(lib.GetStatus().BytesTransferred > 0, c.Name + ": some bytes had been copied");
                Expect(File.ReadAllBytes(target).SequenceEqual(UserBytes), c.Name + ": the old file kept");
                Equal(0, Leftovers(dir).Length, c.Name + ": leftovers");
            });
    }

    // The destination changes while the data flows. Each case: whether a file of the user's is
    // there first and overwrite is asked, the change, and what must be under which name after it
    // (Holds null: the new data; Fifo: still the FIFO made meanwhile).
    static void TheDestinationChangedMidRun()
    {
        byte[] other = Enumerable.Repeat((byte)'u', 777).ToArray();
        var cases = new[]
        {
            new { Name = "target created", Overwrite = false, Change = (Action<string>)(d => File.WriteAllBytes(Path.Combine(d, "p.jpg"), UserBytes)),
                  Fails = true, Where = "place/p.jpg", Holds = UserBytes, Fifo = false },
            new { Name = "folder swapped for a link", Overwrite = false, Change = (Action<string>)(d =>
                  {
                      Directory.Move(d, d + ".moved");
                      Directory.CreateDirectory(Path.Combine(scratch, "elsewhere"));
                      Sh("ln", "-s", Path.Combine(scratch, "elsewhere"), d);
                  }), Fails = false, Where = "place.moved/p.jpg", Holds = (byte[])null, Fifo = false },
            new { Name = "overwrite: the file replaced by a FIFO", Overwrite = true, Change = (Action<string>)(d =>
                  {
                      File.Delete(Path.Combine(d, "p.jpg"));
                      Sh("mkfifo", Path.Combine(d, "p.jpg"));
                  }), Fails = true, Where = "place/p.jpg", Holds = (byte[])null, Fifo = true },
            new { Name = "overwrite: the file rewritten", Overwrite = true, Change = (Action<string>)(d => File.WriteAllBytes(Path.Combine(d, "p.jpg"), other)),
                  Fails = false, Where = "place/p.jpg", Holds = (byte[])null, Fifo = false },
            new { Name = "overwrite: the file removed", Overwrite = true, Change = (Action<string>)(d => File.Delete(Path.Combine(d, "p.jpg"))),
                  Fails = false, Where = "place/p.jpg", Holds = (byte[])null, Fifo = false },
        };
        foreach (var c in cases)
            WithPhone((lib, phone) =>
            {
                string dir = FreshFolder("place");
                foreach (string old in new[] { dir + ".moved", Path.Combine(scratch, "elsewhere") })
                    if (Directory.Exists(old)) Sh("rm", "-rf", old);
                if (c.Overwrite) File.WriteAllBytes(Path.Combine(dir, "p.jpg"), UserBytes);
                Simulation.SetStreamDelay(30000);
                Device.PollInterval = 10;
                bool changed = false;
                var seen = new Recorder { Also = p => { if (!changed && p.BytesTransferred > 0) { changed = true; c.Change(dir); } } };
                try
                {
                    if (c.Fails)
                        Throws<AlreadyExistsException>(() => phone.Download("p1", Path.Combine(dir, "p.jpg"), seen, overwrite: c.Overwrite), c.Name);
                    else
                        phone.Download("p1", Path.Combine(dir, "p.jpg"), seen, overwrite: c.Overwrite);
                }
                finally { Device.PollInterval = 100; }
                Expect(changed, c.Name + ": changed during the copy");
                string where = Path.Combine(scratch, c.Where);
                if (c.Fifo)
                    Expect(Kind(where).StartsWith("fifo", StringComparison.Ordinal), c.Name + ": still the FIFO");
                else
                    Expect(File.ReadAllBytes(where).SequenceEqual(c.Holds ?? Pattern(PatternSize)), c.Name + ": " + c.Where);
                string elsewhere = Path.Combine(scratch, "elsewhere");
                Expect(!Directory.Exists(elsewhere) || Directory.GetFileSystemEntries(elsewhere).Length == 0, c.Name + ": nothing elsewhere");
                Equal(0, Leftovers(Path.Combine(scratch, Path.GetDirectoryName(c.Where))).Length, c.Name + ": leftovers");
            });
    }

    // A dead run's private folder is removed by the next download into that folder; a live one's,
    // one holding anything else or with another mode, and names that only look like ours are left alone.
    static void LeftoversOfDeadRunsOnly() => WithPhone((lib, phone) =>
    {
        string dir = FreshFolder("leftovers");
        Action<string, string, string> make = (name, file, mode) =>
        {
            Directory.CreateDirectory(Path.Combine(dir, name));
            if (file == "d/") Directory.CreateDirectory(Path.Combine(dir, name, "d"));
            else if (file != null) File.WriteAllBytes(Path.Combine(dir, name, file), UserBytes);
            Sh("chmod", mode, Path.Combine(dir, name));
        };
        make(".qelmtp-tmp-dead00000001", "d", "700");
        make(".qelmtp-tmp-dead00000002", null, "700");
        make(".qelmtp-tmp-live00000003", "d", "700");
        make(".qelmtp-tmp-user00000004", "mine.txt", "700");
        make(".qelmtp-tmp-open00000006", "d", "755");  // not as we make them
        make(".qelmtp-tmp-fold00000007", "d/", "700");  // its d is no file of ours
        make(".qelmtp-tmp-short", "d", "700");
        make(".qelmtp-tmp-UPPER0000005", "d", "700");
        int held = open(Encoding.UTF8.GetBytes(Path.Combine(dir, ".qelmtp-tmp-live00000003") + "\0"), 0, 0);
        Expect(held >= 0 && flock(held, 2) == 0, "a live run's lock");
        try
        {
            phone.Download("p1", Path.Combine(dir, "p.jpg"));
            Equal(".qelmtp-tmp-UPPER0000005,.qelmtp-tmp-fold00000007,.qelmtp-tmp-live00000003,.qelmtp-tmp-open00000006,"
                  + ".qelmtp-tmp-short,.qelmtp-tmp-user00000004",
                  string.Join(",", Leftovers(dir).OrderBy(n => n, StringComparer.Ordinal)), "what is left");
            Expect(File.ReadAllBytes(Path.Combine(dir, ".qelmtp-tmp-user00000004", "mine.txt")).SequenceEqual(UserBytes), "the user's file");
            // A download into a folder named as ours is refused: the next one would remove its file.
            make(".qelmtp-tmp-copy00000008", null, "700");
            Expect(Throws<QelMtpException>(() => phone.Download("p1", Path.Combine(dir, ".qelmtp-tmp-copy00000008", "d")), "into ours")
                       .Context.Contains("named as the binding's private folders"), "a folder named as ours says so");
            Equal(0, Directory.GetFileSystemEntries(Path.Combine(dir, ".qelmtp-tmp-copy00000008")).Length, "nothing written there");
        }
        finally { close(held); }
    });

    // Two to eight threads list different folders through one Library: each gets its own folder's
    // listing, and only the binding's exceptions could come out.
    static void ThreadsListThroughOneLibrary() => WithPhone((lib, phone) =>
    {
        var expected = new Dictionary<string, string> { { "f2", "IMG_0001.jpg,Ünïcödé 名前 📷.txt" }, { "s1", "DCIM,big.bin,tab\there" }, { "f1", "Camera" } };
        foreach (int count in new[] { 2, 8 })
        {
            var failures = new List<string>();
            var threads = Enumerable.Range(0, count).Select(t => new Thread(() =>
            {
                string folder = expected.Keys.ElementAt(t % expected.Count);
                for (int i = 0; i < 40; ++i)
                {
                    try
                    {
                        string got = string.Join(",", phone.GetChildren(folder).Select(e => e.Name));
                        if (got != expected[folder]) lock (failures) failures.Add(folder + ": " + got);
                        if (i % 10 == 0 && lib.GetDevices().Count != 2) lock (failures) failures.Add("devices");
                    }
                    catch (Exception e) { lock (failures) failures.Add(e.GetType().Name + ": " + e.Message); }
                }
            })).ToList();
            threads.ForEach(t => t.Start());
            threads.ForEach(t => t.Join());
            Equal("", string.Join("; ", failures.Take(5)), count + " threads");
        }
    });
}
