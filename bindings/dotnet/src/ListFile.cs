// The list files: UTF-8 with a byte-order mark, lines ended by CR LF, fields by TAB. A line
// counts only with exactly its kind's fields and well-formed values; the others are skipped and
// counted. The detail list file escapes its text fields; the device list file has no escapes.
using System;
using System.Collections.Generic;
using System.Globalization;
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

        // The detail list file: ten fields, the object list file's eight and the two dates. Text
        // fields come escaped (\\ \t \r \n, \uDXXX for a lone surrogate) and are read back whole.
        internal static List<Entry> ReadDetails(string path, Action skipped)
        {
            var entries = new List<Entry>();
            var shared = new Dictionary<string, string>();  // parent IDs, types, formats: one string each
            Func<string, string> one = s => { string kept; if (shared.TryGetValue(s, out kept)) return kept; shared[s] = s; return s; };
            foreach (string[] f in Lines(path, 10, skipped))
            {
                ulong size = 0;
                DateTime? modified = null, created = null;
                string id = Unescape(f[0]), name = Unescape(f[2]), parent = Unescape(f[3]), persistent = Unescape(f[4]);
                bool good = id != null && name != null && parent != null && persistent != null
                            && (f[1] == "FOLDER" || f[1] == "FILE") && f[7].Length > 0 && f[7][0] != '+'
                            && ulong.TryParse(f[7], NumberStyles.None, CultureInfo.InvariantCulture, out size)
                            && (f[5].Length == 0 || Guid.IsMatch(f[5])) && (f[6].Length == 0 || Guid.IsMatch(f[6]))
                            && Date(f[8], out modified) && Date(f[9], out created);
                if (!good) { skipped(); continue; }
                entries.Add(new Entry(id, f[1] == "FOLDER", name, one(parent), persistent, one(f[5]), one(f[6]), size, modified, created));
            }
            return entries;
        }

        // A date as YYYY-MM-DDTHH:MM:SS, or none for an empty field; false for anything else.
        static bool Date(string field, out DateTime? date)
        {
            date = null;
            if (field.Length == 0) return true;
            DateTime parsed;
            if (!DateTime.TryParseExact(field, "yyyy'-'MM'-'dd'T'HH':'mm':'ss", CultureInfo.InvariantCulture, DateTimeStyles.None, out parsed))
                return false;
            date = parsed;
            return true;
        }

        // A field's text, or null when an escape is not one the library writes.
        internal static string Unescape(string field)
        {
            int slash = field.IndexOf('\\');
            if (slash < 0) return field;
            var text = new StringBuilder(field.Length);
            text.Append(field, 0, slash);
            for (int i = slash; i < field.Length; ++i)
            {
                char c = field[i];
                if (c != '\\') { text.Append(c); continue; }
                if (++i == field.Length) return null;
                switch (field[i])
                {
                    case '\\': text.Append('\\'); break;
                    case 't': text.Append('\t'); break;
                    case 'r': text.Append('\r'); break;
                    case 'n': text.Append('\n'); break;
                    case 'u':  // four upper-case hexadecimal digits, a surrogate
                        if (i + 4 >= field.Length) return null;
                        int unit = 0;
                        for (int k = 1; k <= 4; ++k)
                        {
                            int digit = "0123456789ABCDEF".IndexOf(field[i + k]);
                            if (digit < 0) return null;
                            unit = unit * 16 + digit;
                        }
                        if (unit < 0xD800 || unit > 0xDFFF) return null;
                        text.Append((char)unit);
                        i += 4;
                        break;
                    default: return null;
                }
            }
            return text.ToString();
        }
    }
}
