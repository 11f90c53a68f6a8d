// Listings through the detail list file: names and IDs that need escapes come back whole, the
// device's dates, an aborted listing, and a library too old for the binding refused at load.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using QelMtp;

static partial class BindingTests
{
    // Each object: its ID and name as the scenario gives them (TAB, LF, CR, backslash, a lone
    // surrogate), and the dates the entry must carry.
    static void ListingsKeepEveryNameAndDate()
    {
        var cases = new[]
        {
            new { Id = "plain", Json = "\"plain\"", Name = "plain.jpg", NameJson = "\"plain.jpg\"",
                  Dates = @", ""dateModified"": ""2024-03-31T02:30:00"", ""dateCreated"": ""1999-12-31T23:59:59""",
                  Modified = (DateTime?)new DateTime(2024, 3, 31, 2, 30, 0), Created = (DateTime?)new DateTime(1999, 12, 31, 23, 59, 59) },
            new { Id = "tab\there", Json = "\"tab\\there\"", Name = "a\tb\nc\rd.txt", NameJson = "\"a\\tb\\nc\\rd.txt\"",
                  Dates = @", ""dateModified"": ""2020-01-02T03:04:05""", Modified = (DateTime?)new DateTime(2020, 1, 2, 3, 4, 5), Created = (DateTime?)null },
            new { Id = "back\\slash", Json = "\"back\\\\slash\"", Name = "C:\\\\no\\t.txt", NameJson = "\"C:\\\\\\\\no\\\\t.txt\"",
                  Dates = "", Modified = (DateTime?)null, Created = (DateTime?)null },
            new { Id = "surrogate", Json = "\"surrogate\"", Name = "a\uD800b", NameJson = "{\"utf16\": [97, 55296, 98]}",
                  Dates = "", Modified = (DateTime?)null, Created = (DateTime?)null },
        };
        var json = new StringBuilder(@"{""devices"": [{""pnpId"": ""names"", ""objects"": [
            {""id"": ""s"", ""parent"": ""DEVICE"", ""kind"": ""storage"", ""name"": ""S""}");
        foreach (var c in cases)
            json.Append(@", {""id"": " + c.Json + @", ""parent"": ""s"", ""originalFileName"": " + c.NameJson + @", ""data"": {""text"": ""x""}" + c.Dates + "}");
        json.Append("]}]}");
        Simulation.Reset();
        Simulation.LoadScenario(json.ToString());
        using (var lib = new Library(libraryPath))
        using (Device device = lib.Open("names"))
        {
            var entries = device.GetChildren("s");
            Equal(cases.Length, entries.Count, "entries");
            foreach (var c in cases)
            {
                Entry e = entries.SingleOrDefault(x => x.Id == c.Id);
                Expect(e != null, "the ID " + c.Id.Replace("\t", "\\t") + " whole");
                Equal(c.Name, e.Name, c.Id + ": name");
                Equal(c.Modified, e.Modified, c.Id + ": modified");
                Equal(c.Created, e.Created, c.Id + ": created");
                Equal(1UL, device.Download(e.Id, Path.Combine(scratch, "by-id-" + Array.IndexOf(cases, c))), c.Id + ": downloaded by its ID");
            }
        }
        Simulation.Reset();
    }

    // A long listing stopped by its token ends in AbortedException with "GetObjectDetails:Abort";
    // the next listing runs whole.
    static void AListingStops()
    {
        const int count = 3000;
        var json = new StringBuilder(@"{""devices"": [{""pnpId"": ""slow"", ""bulk"": false, ""objects"": [
            {""id"": ""s"", ""parent"": ""DEVICE"", ""kind"": ""storage"", ""name"": ""S""}");
        for (int i = 0; i < count; ++i) json.AppendFormat(@",{{""id"": ""o{0}"", ""parent"": ""s"", ""originalFileName"": ""f{0}.jpg"", ""size"": 1}}", i);
        json.Append("]}]}");
        Simulation.Reset();
        Simulation.LoadScenario(json.ToString());
        using (var lib = new Library(libraryPath))
        using (Device device = lib.Open("slow"))
        using (var cts = new CancellationTokenSource())
        {
            Simulation.SetCallDelay(1000);  // about 3 s for the whole folder
            cts.CancelAfter(200);
            var e = Throws<AbortedException>(() => device.GetChildren("s", cts.Token), "cancelled");
            Equal("GetObjectDetails:Abort -1", e.Context + " " + e.HResult, "the record");
            Equal(cts.Token, e.CancellationToken, "the token");
            Simulation.SetCallDelay(0);
            Equal(count, device.GetChildren("s").Count, "the next listing is whole");
        }
        Simulation.Reset();
    }

    // In a process of its own, from a folder that holds this program, the binding and a copy of the
    // library whose fifteenth export is renamed: refused at load. Naming another library there is
    // refused too (the runtime would call the one beside the assembly).
    static void ALibraryWithoutTheFifteenthExportIsRefused()
    {
        string from = Path.GetDirectoryName(Library.LoadedFrom);
        string old = FreshFolder("old-library");
        byte[] library = File.ReadAllBytes(Path.Combine(from, "libQelMtpLib.so"));
        byte[] name = Encoding.ASCII.GetBytes("QelMtp_GetObjectDetails\0");
        int patched = 0;
        for (int i = 0; i + name.Length <= library.Length; ++i)
            if (library[i] == name[0] && name.Select((b, k) => library[i + k] == b).All(x => x)) { library[i + name.Length - 2] = (byte)'X'; ++patched; }
        Expect(patched > 0, "the export's name found");
        File.WriteAllBytes(Path.Combine(old, "libQelMtpLib.so"), library);
        string exeDir = Path.GetDirectoryName(typeof(BindingTests).Assembly.Location);
        foreach (string file in new[] { Path.Combine(from, "libQelMtpSim.so"), Path.Combine(exeDir, "BindingTests.exe"),
                                        typeof(Library).Assembly.Location })
            File.Copy(file, Path.Combine(old, Path.GetFileName(file)));
        var cases = new[]
        {
            new { Named = "", Said = "QelMtpException: Library: " + Path.Combine(old, "libQelMtpLib.so")
                                     + " has no QelMtp_GetObjectDetails: this binding needs QelMtpLib 1.1.0 or later" },
            new { Named = from, Said = "QelMtpException: Library: cannot use " + Path.Combine(from, "libQelMtpLib.so") + ": the runtime calls "
                                       + Path.Combine(old, "libQelMtpLib.so") + " beside the assembly instead; remove that one or name it" },
        };
        foreach (var c in cases)
        {
            var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                             "'" + Path.Combine(old, "BindingTests.exe") + "' --load '" + c.Named + "'")
                { UseShellExecute = false, RedirectStandardOutput = true };
            using (Process p = Process.Start(start))
            {
                string said = p.StandardOutput.ReadToEnd().Trim();
                p.WaitForExit();
                Equal(c.Said, said, "refused");
            }
        }
    }

    // The child process of the case above: what loading the library says.
    static int Load(string named)
    {
        try { new Library(named.Length == 0 ? null : named).Dispose(); Console.WriteLine("loaded"); }
        catch (Exception e) { Console.WriteLine(e.GetType().Name + ": " + ((e as QelMtpException)?.Context ?? e.Message)); }
        return 0;
    }
}
