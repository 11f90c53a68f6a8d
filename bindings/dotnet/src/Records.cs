// What the binding hands out: immutable records of the list files, the status record and a
// transfer's progress.
using System;

namespace QelMtp
{
    /// <summary>One attached device, as the device list shows it.</summary>
    public sealed class DeviceInfo
    {
        public DeviceInfo(string pnpId, string friendlyName, string manufacturer, string description)
        {
            PnpId = pnpId; FriendlyName = friendlyName; Manufacturer = manufacturer; Description = description;
        }
        public string PnpId { get; }
        public string FriendlyName { get; }
        public string Manufacturer { get; }
        public string Description { get; }
        public override string ToString() { return FriendlyName + " (" + PnpId + ")"; }
    }

    /// <summary>One object as its parent's listing shows it. Name is the file name, else the
    /// object name; Size is 0 when the device gives none (folders); Modified and Created are the
    /// device's dates (its local time, DateTimeKind.Unspecified), null when it gives none.</summary>
    public sealed class Entry
    {
        public Entry(string id, bool isFolder, string name, string parentId, string persistentId, string contentType,
                     string format, ulong size, DateTime? modified = null, DateTime? created = null)
        {
            Id = id; IsFolder = isFolder; Name = name; ParentId = parentId; PersistentId = persistentId;
            ContentType = contentType; Format = format; Size = size; Modified = modified; Created = created;
        }
        public string Id { get; }
        public bool IsFolder { get; }
        public string Name { get; }
        public string ParentId { get; }
        public string PersistentId { get; }
        public string ContentType { get; }
        public string Format { get; }
        public ulong Size { get; }
        public DateTime? Modified { get; }
        public DateTime? Created { get; }
        public override string ToString() { return (IsFolder ? "FOLDER " : "FILE ") + Name + " [" + Id + "]"; }
    }

    /// <summary>A transfer's progress: bytes so far and the object's size.</summary>
    public struct TransferProgress
    {
        public TransferProgress(ulong bytesTransferred, ulong totalBytes)
        {
            BytesTransferred = bytesTransferred; TotalBytes = totalBytes;
        }
        public ulong BytesTransferred { get; }
        public ulong TotalBytes { get; }
    }

    /// <summary>The library's status record: 0 None, 1 Success, 2 Warning, 3 Error.</summary>
    public sealed class StatusRecord
    {
        public StatusRecord(uint code, int hresult, ulong bytesTransferred, ulong objectSize, string message)
        {
            Code = code; HResult = hresult; BytesTransferred = bytesTransferred; ObjectSize = objectSize; Message = message;
        }
        public uint Code { get; }
        public int HResult { get; }
        public ulong BytesTransferred { get; }
        public ulong ObjectSize { get; }
        public string Message { get; }
    }
}
