// The exception classes by HRESULT, rethrows that keep their stack, and the Task-returning transfers
// with progress and cancellation.
using System;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using QelMtp;

static partial class BindingTests
{
    // Each case: what fails, the class and the HRESULT it must throw.
    static void ExceptionsByHResult() => WithPhone((lib, phone) =>
    {
        string source = Path.Combine(scratch, "up.bin");
        File.WriteAllBytes(source, new byte[] { 1, 2, 3 });
        var cases = new[]
        {
            new { Name = "unknown object", Fault = "", Run = (Action)(() => phone.Download("nosuch", Path.Combine(scratch, "nosuch.bin"))),
                  Type = typeof(NotFoundException), HResult = 0x80070490u },
            new { Name = "missing local file", Fault = "", Run = (Action)(() => phone.Upload("f2", Path.Combine(scratch, "missing.bin"))),
                  Type = typeof(NotFoundException), HResult = 0x80070002u },
            new { Name = "missing name", Fault = "", Run = (Action)(() => phone.Resolve("/Internal storage/Nope")),
                  Type = typeof(NotFoundException), HResult = 0x80070490u },
            new { Name = "existing local file", Fault = "", Run = (Action)(() => phone.Download("p2", source)),
                  Type = typeof(AlreadyExistsException), HResult = 0x80070050u },
            new { Name = "refused", Fault = "IPortableDeviceContent::CreateObjectWithPropertiesOnly=0x80070005",
                  Run = (Action)(() => phone.CreateFolder("s1", "New")), Type = typeof(AccessDeniedException), HResult = 0x80070005u },
            new { Name = "not functioning", Fault = "IPortableDeviceDataStream::Read=0x8007001F",
                  Run = (Action)(() => phone.Download("p1", Path.Combine(scratch, "gen.bin"))), Type = typeof(DeviceGoneException), HResult = 0x8007001Fu },
            new { Name = "another failure", Fault = "IPortableDeviceDataStream::Read=0x80004005",
                  Run = (Action)(() => phone.Download("p1", Path.Combine(scratch, "fail.bin"))), Type = typeof(QelMtpException), HResult = 0x80004005u },
            new { Name = "unplugged", Fault = "unplug", Run = (Action)(() => phone.GetChildren("s1")),
                  Type = typeof(DeviceGoneException), HResult = 0x802A0002u },
        };
        foreach (var c in cases)
        {
            if (c.Fault == "unplug") Simulation.Unplug("test:phone");
            else if (c.Fault.Length > 0) Simulation.AddFault(c.Fault.Split('=')[0], 1, c.Fault.Split('=')[1]);
            var e = Throws<QelMtpException>(c.Run, c.Name);
            Simulation.ClearFaults();
            Equal(c.Type, e.GetType(), c.Name + ": " + e.Message);
            Equal(unchecked((int)c.HResult), e.HResult, c.Name + ": HRESULT");
            Expect(e.Context.Length > 0 && (e.Status == null || e.Status.Message == e.Context), c.Name + ": context " + e.Context);
        }
    });

    [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
    static void ThrowFromProgress(TransferProgress p) { throw new InvalidOperationException("the host's own failure"); }

    // An exception raised on the waiting side (the host's progress) or by the worker comes out with
    // the frames where it was thrown.
    static void RethrowsKeepTheStack() => WithPhone((lib, phone) =>
    {
        var seen = new Recorder { Also = ThrowFromProgress };
        Simulation.SetStreamDelay(20000);  // reports while the copy runs, on the waiting side
        Device.PollInterval = 10;
        InvalidOperationException e;
        try { e = Throws<InvalidOperationException>(() => phone.Download("p1", Path.Combine(scratch, "stack.bin"), seen), "progress failure"); }
        finally { Device.PollInterval = 100; }
        Equal("StreamCopy:Abort", lib.GetStatus().Message, "the copy was stopped");
        Expect(e.StackTrace.Contains("ThrowFromProgress"), "the thrower's frame: " + e.StackTrace);
        Expect(!File.Exists(Path.Combine(scratch, "stack.bin")), "nothing kept");
    });

    // DownloadAsync/UploadAsync: a result, progress, a cancelled token ends in AbortedException
    // with the target as it was; an Abort while nothing runs does not stop the next transfer.
    static void TransfersAsTasks() => WithPhone((lib, phone) =>
    {
        string dir = FreshFolder("async");
        string target = Path.Combine(dir, "big.bin");
        File.WriteAllBytes(target, UserBytes);
        Simulation.SetStreamDelay(20000);
        using (var cts = new CancellationTokenSource())
        {
            Task<ulong> running = phone.DownloadAsync("big", target, null, cts.Token, overwrite: true);
            cts.CancelAfter(300);
            var e = Throws<AbortedException>(() => running.GetAwaiter().GetResult(), "cancelled");
            Expect(running.IsCanceled, "the task is cancelled, status " + running.Status);
            Equal("StreamCopy:Abort -1", e.Context + " " + e.HResult, "the record");
            Equal(cts.Token, e.CancellationToken, "the token");
            Expect(e.Status.BytesTransferred > 0 && e.Status.BytesTransferred < e.Status.ObjectSize, "stopped in the middle");
            Expect(File.ReadAllBytes(target).SequenceEqual(UserBytes), "the target as it was");
            Equal(0, Leftovers(dir).Length, "leftovers");
        }
        Simulation.SetStreamDelay(0);
        phone.Abort();  // nothing runs: the next operation clears it
        var seen = new Recorder();
        Equal(PatternSize, phone.DownloadAsync("p1", Path.Combine(dir, "p1.jpg"), seen).GetAwaiter().GetResult(), "downloaded");
        Equal(PatternSize, seen.Seen.Last().BytesTransferred, "the last progress");
        Entry sent = phone.UploadAsync("f2", Path.Combine(dir, "p1.jpg"), "sent.jpg").GetAwaiter().GetResult();
        Equal("sent.jpg " + PatternSize, sent.Name + " " + sent.Size, "uploaded");
        using (var cancelled = new CancellationTokenSource())
        {
            cancelled.Cancel();
            Task<Entry> never = phone.UploadAsync("f2", Path.Combine(dir, "p1.jpg"), "never.jpg", null, cancelled.Token);
            Throws<OperationCanceledException>(() => never.GetAwaiter().GetResult(), "cancelled before it began");
            Throws<OperationCanceledException>(() => phone.DownloadAsync("p1", Path.Combine(dir, "never.jpg"), null, cancelled.Token)
                                                          .GetAwaiter().GetResult(), "a download cancelled before it began");
        }
        Expect(phone.GetChildren("f2").All(x => x.Name != "never.jpg") && !File.Exists(Path.Combine(dir, "never.jpg")), "nothing sent or kept");
    });
}
