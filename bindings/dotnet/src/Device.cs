// Device: the open device's catalogue, transfers and edits. Downloads and uploads run on a worker
// thread (with COM of its own) while the calling thread waits, reports progress and never holds
// anything that Abort needs.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.ExceptionServices;
using System.Threading;
using System.Threading.Tasks;

namespace QelMtp
{
    /// <summary>The open device. Dispose closes it. Once another device is opened, every operation
    /// throws QelMtpException.</summary>
    public sealed class Device : IDisposable
    {
        /// <summary>The ID of the device object, the root of every device's tree.</summary>
        public const string Root = "DEVICE";
        const int HandleEof = unchecked((int)0x80070026);  // ERROR_HANDLE_EOF: the data ended early
        const string ShortCopy = "Download: the device sent {0} of the {1} bytes it announced";
        const string LongCopy = "Download: {0}: the device sent {1} bytes, more than the {2} it announced; kept";
        const string NoSizeAnnounced = "Download: {0}: the device announced no size; kept the {1} bytes it sent";
        const string NoSuchName = "Resolve: no \"{0}\" under \"{1}\"";
        /// <summary>How often a transfer's progress is read, in milliseconds.</summary>
        public static int PollInterval = 100;

        readonly Library library;
        readonly object token;
        volatile bool abortRequested;

        internal Device(Library library, string pnpId, object token, bool readOnly)
        {
            this.library = library;
            this.token = token;
            PnpId = pnpId;
            ReadOnly = readOnly;
        }

        public string PnpId { get; }
        /// <summary>True when the device refused read/write access and was opened for reading only.</summary>
        public bool ReadOnly { get; }
        public bool IsOpen { get { return Library.CurrentDevice == token; } }

        public void Dispose()
        {
            Library.Enter();
            try
            {
                if (Library.CurrentDevice != token) return;
                Native.QelMtp_CloseDevice();
                Library.CurrentDevice = null;
            }
            finally { Library.Leave(); }
        }

        string NotOpen()
        {
            return Library.CurrentDevice == token ? null
                : "Device " + PnpId + ": not open (closed, or another device was opened since)";
        }

        StatusRecord Run(Action operation) { return Library.Run(operation, null, null, NotOpen); }

        static void Required(string value, string name) { if (value == null) throw new ArgumentNullException(name); }

        /// <summary>The children of an object with their dates, in the device's order. A cancelled
        /// token (or Abort from another thread) stops a long listing with AbortedException.</summary>
        public IReadOnlyList<Entry> GetChildren(string id = Root, CancellationToken cancel = default(CancellationToken))
        {
            Required(id, "id");
            cancel.ThrowIfCancellationRequested();
            using (cancel.Register(Abort))
                return library.Listing("details.txt", path => Library.Run(() =>
                {
                    if (cancel.IsCancellationRequested) Native.QelMtp_Abort();  // a cancel before the clear still counts
                    Native.QelMtp_GetObjectDetails(id, path);
                }, null, null, NotOpen, cancel), path => ListFile.ReadDetails(path, () => { }));
        }

        /// <summary>The entry at a path of names from the device object ("/Internal storage/DCIM"):
        /// the first child of each name. "/" is the device object.</summary>
        public Entry Resolve(string path)
        {
            Required(path, "path");
            var entry = new Entry(Root, true, "", "", "", "", "", 0);
            string walked = "";
            foreach (string name in path.Split('/'))
            {
                if (name.Length == 0) continue;
                Entry match = null;
                foreach (Entry child in GetChildren(entry.Id))
                    if (child.Name == name) { match = child; break; }
                if (match == null)
                    throw Errors.Binding(string.Format(NoSuchName, name, walked.Length == 0 ? "/" : walked), Errors.NotFound);
                entry = match;
                walked += "/" + name;
            }
            return entry;
        }

        /// <summary>Copies an object into a local file; returns the bytes copied. The file appears
        /// under `path` only once the whole copy succeeded (it is written under a private name
        /// beside it first); an existing `path` is replaced only with `overwrite` and only when it is
        /// a regular file, else AlreadyExistsException before any byte is copied. A failure or an
        /// abort leaves `path` as it was. Fewer bytes than the device announced is a failure; more,
        /// or a device that announced no size, is kept and reported through Warning.</summary>
        public ulong Download(string id, string path, IProgress<TransferProgress> progress = null,
                              CancellationToken cancel = default(CancellationToken), bool overwrite = false)
        {
            Required(id, "id");
            Required(path, "path");
            cancel.ThrowIfCancellationRequested();
            using (DownloadPlace place = DownloadPlace.For(path, overwrite))
            {
                StatusRecord st = Transfer(() => Native.QelMtp_DownloadFile(id, place.LibraryPath), progress, cancel, kept =>
                {
                    try
                    {
                        if (kept == null) return;
                        if (kept.ObjectSize != 0 && kept.BytesTransferred < kept.ObjectSize)
                            throw new QelMtpException(string.Format(ShortCopy, kept.BytesTransferred, kept.ObjectSize), HandleEof, kept);
                        place.Commit();
                    }
                    finally { place.Dispose(); }
                });
                if (st.ObjectSize == 0 || st.BytesTransferred > st.ObjectSize)
                    Warn(st.ObjectSize == 0 ? string.Format(NoSizeAnnounced, path, st.BytesTransferred)
                                            : string.Format(LongCopy, path, st.BytesTransferred, st.ObjectSize));
                return st.BytesTransferred;
            }
        }

        /// <summary>Download on a thread of its own: the task ends as Download returns or throws (a
        /// cancelled token: AbortedException, and `path` as it was).</summary>
        public Task<ulong> DownloadAsync(string id, string path, IProgress<TransferProgress> progress = null,
                                        CancellationToken cancel = default(CancellationToken), bool overwrite = false)
        {
            return Task.Factory.StartNew(() => Download(id, path, progress, cancel, overwrite), cancel,
                                         TaskCreationOptions.LongRunning, TaskScheduler.Default);
        }

        /// <summary>Sends a local file as a new object under the parent, named after the file-name
        /// part of namePath (default: localPath). Returns the new entry when the parent's listing
        /// shows exactly one object of that name, else null.</summary>
        public Entry Upload(string parentId, string localPath, string namePath = null,
                            IProgress<TransferProgress> progress = null, CancellationToken cancel = default(CancellationToken))
        {
            Required(parentId, "parentId");
            Required(localPath, "localPath");
            string name = namePath ?? localPath;
            Transfer(() => Native.QelMtp_UploadFile(parentId, name, localPath), progress, cancel);
            return Created(parentId, name.Substring(name.LastIndexOfAny(new[] { '/', '\\' }) + 1));
        }

        /// <summary>Upload on a thread of its own.</summary>
        public Task<Entry> UploadAsync(string parentId, string localPath, string namePath = null,
                                       IProgress<TransferProgress> progress = null, CancellationToken cancel = default(CancellationToken))
        {
            return Task.Factory.StartNew(() => Upload(parentId, localPath, namePath, progress, cancel), cancel,
                                         TaskCreationOptions.LongRunning, TaskScheduler.Default);
        }

        /// <summary>A download kept although its size is not the one announced: the text says what
        /// was seen. Raised on the thread that downloaded; without a handler it goes to Trace.</summary>
        public event EventHandler<string> Warning;

        void Warn(string text)
        {
            EventHandler<string> handler = Warning;
            if (handler != null) handler(this, text); else Trace.TraceWarning(text);
        }

        /// <summary>Asks the running transfer to stop; it ends in AbortedException (an
        /// OperationCanceledException). Safe from any thread; takes no lock.</summary>
        public void Abort()
        {
            abortRequested = true;
            Native.QelMtp_Abort();
        }

        // `end` is the transfer's own end on the host side, run under the lock once the call has
        // returned, so that an operation another thread starts next finds it done: it gets the
        // record, or null when the call failed or a progress handler threw (nothing may be kept);
        // what it throws comes after the last progress report.
        StatusRecord Transfer(Action operation, IProgress<TransferProgress> progress, CancellationToken cancel,
                              Action<StatusRecord> end = null)
        {
            cancel.ThrowIfCancellationRequested();
            StatusRecord outcome = null;
            ExceptionDispatchInfo failure = null, reportFailure = null, endFailure = null;
            var finished = new ManualResetEvent(false);
            Library.Enter();
            try
            {
                string why = NotOpen();
                if (why != null) throw Errors.Binding(why);
                abortRequested = false;
                var worker = new Thread(() =>
                {
                    try
                    {
                        using (new Library.Com())
                        {
                            Native.QelMtp_ClearStatus();
                            if (abortRequested) Native.QelMtp_Abort();  // an Abort before the clear still counts
                            operation();
                            outcome = Library.ReadStatus();  // at once: the size check reads this record
                        }
                    }
                    catch (Exception e) { failure = ExceptionDispatchInfo.Capture(e); }
                    finally { finished.Set(); }
                });
                worker.IsBackground = true;
                using (cancel.Register(Abort))
                {
                    worker.Start();
                    while (!finished.WaitOne(PollInterval))
                    {
                        if (progress == null || reportFailure != null) continue;
                        StatusRecord now = Library.ReadStatus();
                        try { progress.Report(new TransferProgress(now.BytesTransferred, now.ObjectSize)); }
                        catch (Exception e) { reportFailure = ExceptionDispatchInfo.Capture(e); Abort(); }  // stop, then throw it
                    }
                    worker.Join();
                }
                if (end != null)
                {
                    bool keep = reportFailure == null && failure == null && outcome.Code != Native.Error;
                    try { end(keep ? outcome : null); }
                    catch (Exception e) { endFailure = ExceptionDispatchInfo.Capture(e); }
                }
            }
            finally
            {
                Library.Leave();
                finished.Close();
            }
            if (reportFailure != null) reportFailure.Throw();
            if (failure != null) failure.Throw();
            if (outcome.Code == Native.Error) throw Errors.For(outcome, cancel);
            if (progress != null) progress.Report(new TransferProgress(outcome.BytesTransferred, outcome.ObjectSize));
            if (endFailure != null) endFailure.Throw();
            return outcome;
        }

        /// <summary>Creates a folder; returns it when the parent's listing shows exactly one object of
        /// that name, else null.</summary>
        public Entry CreateFolder(string parentId, string name)
        {
            Required(parentId, "parentId");
            Required(name, "name");
            Run(() => Native.QelMtp_CreateFolder(parentId, name));
            return Created(parentId, name);
        }

        /// <summary>Sets the object's name and file name.</summary>
        public void Rename(string id, string name)
        {
            Required(id, "id");
            Required(name, "name");
            Run(() => Native.QelMtp_RenameObject(id, name));
        }

        /// <summary>Deletes one object; a folder only when it is empty.</summary>
        public void Remove(string id)
        {
            Required(id, "id");
            Run(() => Native.QelMtp_RemoveObject(id));
        }

        Entry Created(string parentId, string name)
        {
            // The library hands out no new ID: the parent's listing shows it.
            Entry found = null;
            int count = 0;
            foreach (Entry e in GetChildren(parentId))
                if (e.Name == name) { found = e; ++count; }
            return count == 1 ? found : null;
        }
    }
}
