// Device: the open device's catalogue, transfers and edits. Downloads and uploads run on a worker
// thread (with COM of its own) while the calling thread waits, reports progress and never holds
// anything that Abort needs.
using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;

namespace QelMtp
{
    /// <summary>The open device. Dispose closes it. Once another device is opened, every operation
    /// throws QelMtpException.</summary>
    public sealed class Device : IDisposable
    {
        /// <summary>The ID of the device object, the root of every device's tree.</summary>
        public const string Root = "DEVICE";
        const int AbortResult = -1;
        const int ErrorNotFound = unchecked((int)0x80070490);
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

        public IReadOnlyList<Entry> GetChildren(string id = Root)
        {
            Required(id, "id");
            string path = library.ListPath("objects.txt");
            try
            {
                Run(() => Native.QelMtp_GetObjects(id, path));
                return ListFile.ReadObjects(path, () => { });
            }
            finally { File.Delete(path); }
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
                    throw new QelMtpException("Resolve: no \"" + name + "\" under \"" + (walked.Length == 0 ? "/" : walked) + "\"",
                                              ErrorNotFound, null);
                entry = match;
                walked += "/" + name;
            }
            return entry;
        }

        /// <summary>Copies an object into a local file; returns the bytes copied.</summary>
        public ulong Download(string id, string path, IProgress<TransferProgress> progress = null,
                              CancellationToken cancel = default(CancellationToken))
        {
            Required(id, "id");
            Required(path, "path");
            return Transfer(() => Native.QelMtp_DownloadFile(id, path), progress, cancel).BytesTransferred;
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

        /// <summary>Asks the running transfer to stop; it ends in OperationCanceledException. Safe
        /// from any thread; takes no lock.</summary>
        public void Abort()
        {
            abortRequested = true;
            Native.QelMtp_Abort();
        }

        StatusRecord Transfer(Action operation, IProgress<TransferProgress> progress, CancellationToken cancel)
        {
            cancel.ThrowIfCancellationRequested();
            StatusRecord outcome = null;
            Exception failure = null, reportFailure = null;
            var finished = new ManualResetEvent(false);
            Library.Enter();
            try
            {
                string why = NotOpen();
                if (why != null) throw new QelMtpException(why, 0, null);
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
                            outcome = Library.ReadStatus();
                        }
                    }
                    catch (Exception e) { failure = e; }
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
                        catch (Exception e) { reportFailure = e; Abort(); }  // stop, then throw it
                    }
                    worker.Join();
                }
            }
            finally
            {
                Library.Leave();
                finished.Close();
            }
            if (reportFailure != null) throw reportFailure;
            if (failure != null) throw failure;
            if (outcome.Code == Native.Error && outcome.HResult == AbortResult)
                throw new OperationCanceledException(outcome.Message, new QelMtpException(outcome.Message, outcome.HResult, outcome),
                                                     cancel.IsCancellationRequested ? cancel : CancellationToken.None);
            Library.Checked(outcome);
            if (progress != null) progress.Report(new TransferProgress(outcome.BytesTransferred, outcome.ObjectSize));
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
