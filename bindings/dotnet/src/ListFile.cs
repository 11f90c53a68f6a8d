// The list files: UTF-8 with a byte-order mark, lines ended by CR LF, fields by TAB, no quoting.
// A TAB inside a name adds a field and an LF (written as CR LF) splits the entry, so a line
// counts only with exactly its kind's fields; the others are skipped and counted.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using System.Text.RegularExpressions;

namespace QelMtp
{
    internal static class ListFile
    {
        static readonly Regex Guid = new Regex(@"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$");

        static IEnumerable<string[]> Lines(string path, int fields, Action skipped)
        {
            string text = File.ReadAllText(path, new UTF8Encoding(false));
            if (text.Length > 0 && text[0] == '\uFEFF') text = text.Substring(1);
            int start = 0;
            while (start < text.Length)
            {
                int end = text.IndexOf("\r\n", start, StringComparison.Ordinal);
                if (end < 0) { skipped(); break; }  // a last line without its end is incomplete
                string[] parts = text.Substring(start, end - start).Split('\t');
                start = end + 2;
                if (parts.Length == fields) yield return parts; else skipped();
            }
        }

        internal static List<DeviceInfo> ReadDevices(string path, Action skipped)
        {
            var devices = new List<DeviceInfo>();
            foreach (string[] f in Lines(path, 4, skipped)) devices.Add(new DeviceInfo(f[0], f[1], f[2], f[3]));
            return devices;
        }

        internal static List<Entry> ReadObjects(string path, Action skipped)
        {
            var entries = new List<Entry>();
            var shared = new Dictionary<string, string>();  // parent IDs, types, formats: one string each
            Func<string, string> one = s => { string kept; if (shared.TryGetValue(s, out kept)) return kept; shared[s] = s; return s; };
            foreach (string[] f in Lines(path, 8, skipped))
            {
                ulong size = 0;
                bool good = (f[1] == "FOLDER" || f[1] == "FILE") && f[7].Length > 0 && f[7][0] != '+'
                            && ulong.TryParse(f[7], System.Globalization.NumberStyles.None,
                                              System.Globalization.CultureInfo.InvariantCulture, out size)
                            && (f[5].Length == 0 || Guid.IsMatch(f[5])) && (f[6].Length == 0 || Guid.IsMatch(f[6]));
                if (!good) { skipped(); continue; }
                entries.Add(new Entry(f[0], f[1] == "FOLDER", f[2], one(f[3]), f[4], one(f[5]), one(f[6]), size));
            }
            return entries;
        }
    }
}
