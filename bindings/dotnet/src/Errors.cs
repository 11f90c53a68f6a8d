// The binding's exceptions, chosen by the HRESULT of an Error record (the same table as the Python
// binding's errors.py and docs/host-guide.md). An abort is an OperationCanceledException, so that
// hosts stop on it as on any cancellation.
using System;
using System.Collections.Generic;
using System.Threading;

namespace QelMtp
{
    /// <summary>An operation that ended with Error: HResult is the record's HRESULT, Context its
    /// message (the step that failed); Status the whole record, null when the binding refused
    /// before calling the library.</summary>
    public class QelMtpException : Exception
    {
        public QelMtpException(string context, int hresult, StatusRecord status)
            : base(string.Format("{0} (HRESULT 0x{1:X8})", context, hresult))
        {
            Context = context;
            HResult = hresult;
            Status = status;
        }
        public string Context { get; }
        public StatusRecord Status { get; }
    }

    /// <summary>No such object, device, local file or folder.</summary>
    public class NotFoundException : QelMtpException
    {
        public NotFoundException(string context, int hresult, StatusRecord status) : base(context, hresult, status) { }
    }

    /// <summary>The device or the file system refused.</summary>
    public class AccessDeniedException : QelMtpException
    {
        public AccessDeniedException(string context, int hresult, StatusRecord status) : base(context, hresult, status) { }
    }

    /// <summary>An object or a local file of that name exists already.</summary>
    public class AlreadyExistsException : QelMtpException
    {
        public AlreadyExistsException(string context, int hresult, StatusRecord status) : base(context, hresult, status) { }
    }

    /// <summary>The device went away or stopped working.</summary>
    public class DeviceGoneException : QelMtpException
    {
        public DeviceGoneException(string context, int hresult, StatusRecord status) : base(context, hresult, status) { }
    }

    /// <summary>An operation stopped by Abort or by its CancellationToken. Context is the record's
    /// message ("StreamCopy:Abort", "GetObjectDetails:Abort"), HResult -1; the inner exception is
    /// the QelMtpException of the same record.</summary>
    public class AbortedException : OperationCanceledException
    {
        public AbortedException(StatusRecord status, CancellationToken token)
            : base(status.Message, new QelMtpException(status.Message, status.HResult, status), token)
        {
            Context = status.Message;
            HResult = status.HResult;
            Status = status;
        }
        public string Context { get; }
        public StatusRecord Status { get; }
    }

    internal static class Errors
    {
        internal const int Aborted = -1;
        internal const int FileNotFound = unchecked((int)0x80070002);
        internal const int PathNotFound = unchecked((int)0x80070003);
        internal const int NotFound = unchecked((int)0x80070490);
        internal const int AccessDenied = unchecked((int)0x80070005);
        internal const int FileExists = unchecked((int)0x80070050);
        internal const int DeviceNotOpen = unchecked((int)0x802A0002);
        internal const int GenFailure = unchecked((int)0x8007001F);
        internal const int DeviceNotConnected = unchecked((int)0x8007048F);

        static readonly Dictionary<int, Func<string, int, StatusRecord, QelMtpException>> ByHResult =
            new Dictionary<int, Func<string, int, StatusRecord, QelMtpException>>
            {
                { FileNotFound, (c, h, s) => new NotFoundException(c, h, s) },
                { PathNotFound, (c, h, s) => new NotFoundException(c, h, s) },
                { NotFound, (c, h, s) => new NotFoundException(c, h, s) },
                { AccessDenied, (c, h, s) => new AccessDeniedException(c, h, s) },
                { FileExists, (c, h, s) => new AlreadyExistsException(c, h, s) },
                { DeviceNotOpen, (c, h, s) => new DeviceGoneException(c, h, s) },
                { GenFailure, (c, h, s) => new DeviceGoneException(c, h, s) },
                { DeviceNotConnected, (c, h, s) => new DeviceGoneException(c, h, s) },
            };

        // The exception for an Error record; an abort carries `token` when it was cancelled.
        internal static Exception For(StatusRecord status, CancellationToken token = default(CancellationToken))
        {
            if (status.HResult == Aborted) return new AbortedException(status, token.IsCancellationRequested ? token : CancellationToken.None);
            return Make(status.Message, status.HResult, status);
        }

        // One the binding raises itself, without a record: the class its HRESULT gives.
        internal static QelMtpException Binding(string context, int hresult = 0) { return Make(context, hresult, null); }

        static QelMtpException Make(string context, int hresult, StatusRecord status)
        {
            Func<string, int, StatusRecord, QelMtpException> make;
            return ByHResult.TryGetValue(hresult, out make) ? make(context, hresult, status) : new QelMtpException(context, hresult, status);
        }
    }
}
