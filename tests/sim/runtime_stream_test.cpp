// File streams of the shell on POSIX files: the two modes, the methods the library uses, and
// the HRESULTs a Windows host would see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/holders.h"
#include "results.h"
#include "runtime_test_util.h"

using namespace runtimetest;

namespace {

// Opens streams with SHCreateStreamOnFileW on real files, FIFOs, sockets and devices, and checks
// the HRESULTs, the byte counts and the stream counter. The fixture's Open converts the path and
// hands the new stream to a ComPtr, whose release closes the file; cases that read a file back
// release the writing stream first. Injected faults stand in for failures that are hard to cause
// on a real file. Count variables often start with an odd value, so that a zero proves the call
// wrote it.
constexpr DWORD kCreateWrite = STGM_CREATE | STGM_WRITE;

class StreamTest : public qeltest::SimFixture {
protected:
    // The converted path is a named local because the call needs its characters until it returns.
    // Callers may pass a holder that already has a stream; the closing count of zero in the
    // special-files case holds only if that earlier stream was released.
    HRESULT Open(const std::string& path, DWORD mode, qel::ComPtr<IStream>& out) {
        std::u16string wide = U16(path);
        return SHCreateStreamOnFileW(wide.c_str(), mode, out.put());
    }
    ScratchDir dir;
};

TEST_F(StreamTest, WriteThenReadBack) {
    const std::string data = "hello\0world\n", bytes(data.data(), 12);
    {
        qel::ComPtr<IStream> out;
        ASSERT_EQ(Open(dir.file("f.bin"), kCreateWrite, out), S_OK);
        EXPECT_EQ(QelMtpSim_GetCounter("streams"), 1);
        ULONG written = 0;
        EXPECT_EQ(out->Write(bytes.data(), 12, &written), S_OK);
        EXPECT_EQ(written, 12u);
        EXPECT_EQ(out->Commit(STGC_DEFAULT), S_OK);
        STATSTG st;
        EXPECT_EQ(out->Stat(&st, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(st.cbSize.QuadPart, 12u);
        EXPECT_EQ(st.pwcsName, nullptr);
        EXPECT_EQ(st.type, STGTY_STREAM);
        ULONG read = 7;
        char byte;
        // A stream opened for writing refuses to read, and still sets the count to 0 in place of
        // the 7.
        EXPECT_EQ(out->Read(&byte, 1, &read), qeltest::kStgAccessDenied);
        EXPECT_EQ(read, 0u);
    }
    // Leaving the block released the only reference, so the file is closed before it is read back.
    EXPECT_EQ(QelMtpSim_GetCounter("streams"), 0);
    EXPECT_EQ(ReadBytes(dir.file("f.bin")), bytes);

    qel::ComPtr<IStream> in;
    ASSERT_EQ(Open(dir.file("f.bin"), STGM_READ, in), S_OK);
    char buffer[32];
    ULONG read = 0;
    EXPECT_EQ(in->Read(buffer, 5, &read), S_OK);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(in->Read(buffer + 5, 32, &read), S_FALSE);  // fewer than wanted: the end came first
    // Twelve bytes in the file less the five already read.
    EXPECT_EQ(read, 7u);
    EXPECT_EQ(std::string(buffer, 12), bytes);
    EXPECT_EQ(in->Read(buffer, 32, &read), S_FALSE);  // at the end
    EXPECT_EQ(read, 0u);
    ULONG written = 9;
    EXPECT_EQ(in->Write("x", 1, &written), qeltest::kStgAccessDenied);
    EXPECT_EQ(written, 0u);

    STATSTG st;
    EXPECT_EQ(in->Stat(&st, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(st.pwcsName, nullptr);
    EXPECT_EQ(std::u16string(st.pwcsName), U16(dir.file("f.bin")));
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 1);  // the name is the caller's to free
    CoTaskMemFree(st.pwcsName);
    EXPECT_EQ(in->Stat(nullptr, STATFLAG_NONAME), qeltest::kStgInvalidPointer);

    void* other = nullptr;
    EXPECT_EQ(in->QueryInterface(IID_ISequentialStream, &other), S_OK);
    // A successful QueryInterface hands out a reference of its own. Without this release the
    // stream would still be counted when the test ends.
    static_cast<IUnknown*>(other)->Release();
    EXPECT_EQ(in->QueryInterface(IID_IPortableDeviceDataStream, &other), E_NOINTERFACE);
    // The variable still held the pointer from the query before, so null here shows that a refused
    // query clears it.
    EXPECT_EQ(other, nullptr);
}

TEST_F(StreamTest, CreateEmptiesAnExistingFile) {
    // Far longer than the two bytes written below: if the create kept the old content, 998 of
    // these would remain after "ab".
    WriteBytes(dir.file("old"), std::string(1000, 'x'));
    qel::ComPtr<IStream> out;
    ASSERT_EQ(Open(dir.file("old"), kCreateWrite, out), S_OK);
    out->Write("ab", 2, nullptr);
    // Closes the stream before the file is read back.
    out.reset();
    EXPECT_EQ(ReadBytes(dir.file("old")), "ab");
}

TEST_F(StreamTest, OpenErrors) {
    std::filesystem::create_directory(dir.file("folder"));
    WriteBytes(dir.file("plain"), "x");
    // 0xD800 is the first half of a surrogate pair without its second half, so the name has no
    // valid UTF-8 form.
    const std::u16string lone = U16(dir.file("bad")) + std::u16string(1, char16_t(0xD800));
    // The rows separate a missing last part, which is "file not found", from a missing or unusable
    // parent, which is "path not found"; a plain file used as a folder counts as the latter. Mode
    // 3 is invalid because the access values are 0 for read, 1 for write and 2 for both.
    struct Case {
        const char* what;
        std::u16string path;
        DWORD mode;
        HRESULT hr;
    } cases[] = {
        {"missing file", U16(dir.file("missing")), STGM_READ, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"missing folder, read", U16(dir.file("nope/file")), STGM_READ, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"missing folder, create", U16(dir.file("nope/file")), kCreateWrite, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"folder, read", U16(dir.file("folder")), STGM_READ, E_ACCESSDENIED},
        {"folder, create", U16(dir.file("folder")), kCreateWrite, E_ACCESSDENIED},
        {"file as folder, read", U16(dir.file("plain/x")), STGM_READ, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"file as folder, create", U16(dir.file("plain/x")), kCreateWrite, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"lone surrogate", lone, kCreateWrite, HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
        {"empty path", u"", STGM_READ, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"bad access bits", U16(dir.file("plain")), 3, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // Starts non-null, so each refused open must be seen to clear it.
        IStream* out = reinterpret_cast<IStream*>(1);
        EXPECT_EQ(SHCreateStreamOnFileW(c.path.c_str(), c.mode, &out), c.hr) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    IStream* out = nullptr;
    EXPECT_EQ(SHCreateStreamOnFileW(nullptr, STGM_READ, &out), E_INVALIDARG);
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad")));  // no file of a different name either
}

TEST_F(StreamTest, FullMedium) {
    qel::ComPtr<IStream> out;
    // On Linux every write to this device fails for lack of space, which gives a full medium
    // without filling a disk.
    ASSERT_EQ(Open("/dev/full", STGM_WRITE, out), S_OK);
    ULONG written = 5;
    EXPECT_EQ(out->Write("abc", 3, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);
}

TEST_F(StreamTest, RefusedAccessThroughAFault) {
    // Running as root ignores permission bits, so the refusal is injected.
    WriteBytes(dir.file("f"), "data");
    qeltest::AddFault("SHCreateStreamOnFileW", 1, "0x80070005");
    qel::ComPtr<IStream> in;
    EXPECT_EQ(Open(dir.file("f"), STGM_READ, in), E_ACCESSDENIED);
    EXPECT_FALSE(in);
    EXPECT_EQ(Open(dir.file("f"), STGM_READ, in), S_OK);  // the fault was for the first call only
}

TEST_F(StreamTest, MisreportingReadsAndWrites) {
    WriteBytes(dir.file("f"), "0123456789");
    qel::ComPtr<IStream> in;
    ASSERT_EQ(Open(dir.file("f"), STGM_READ, in), S_OK);
    // The number picks the call that fails, counted per method: the first three reads each get a
    // different fault and the fourth is normal.
    qeltest::AddFault("IStream::Read", 1, "count:1000");
    qeltest::AddFault("IStream::Read", 2, "S_FALSE");
    qeltest::AddFault("IStream::Read", 3, "0x80030102");
    char buffer[4] = {};
    ULONG read = 0;
    EXPECT_EQ(in->Read(buffer, 4, &read), S_OK);
    EXPECT_EQ(read, 1000u);                             // reported, not written
    EXPECT_EQ(std::string(buffer, 4), "0123");          // the read itself happened
    EXPECT_EQ(in->Read(buffer, 4, &read), S_FALSE);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), "4567");
    EXPECT_EQ(in->Read(buffer, 4, &read), qeltest::kStgReverted);
    EXPECT_EQ(read, 0u);
    // Two reads of four bytes moved the position to 8 and the reverted one did not, so 2 of the 10
    // bytes are left for a request of 4.
    EXPECT_EQ(in->Read(buffer, 4, &read), S_FALSE);     // not carried out before: still at 8
    EXPECT_EQ(read, 2u);

    qel::ComPtr<IStream> out;
    ASSERT_EQ(Open(dir.file("g"), kCreateWrite, out), S_OK);
    // Only the reported count is changed to 0. The three bytes do reach the file, as the size at
    // the end of the case shows.
    qeltest::AddFault("IStream::Write", 1, "count:0");
    ULONG written = 9;
    EXPECT_EQ(out->Write("abc", 3, &written), S_OK);
    EXPECT_EQ(written, 0u);
    qeltest::AddFault("IStream::Stat", 1, "fail");
    STATSTG st;
    EXPECT_EQ(out->Stat(&st, STATFLAG_NONAME), E_FAIL);
    // The Stat fault covered one call, so the repeat answers with the real size.
    EXPECT_EQ(out->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 3u);
}

TEST_F(StreamTest, LeakedStreamIsCounted) {
    WriteBytes(dir.file("f"), "x");
    IStream* in = nullptr;
    std::u16string path = U16(dir.file("f"));
    // Uses a raw pointer instead of the holder, so that the reference can outlive the reset and be
    // counted by hand.
    ASSERT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_READ, &in), S_OK);
    EXPECT_EQ(in->AddRef(), 2u);
    EXPECT_EQ(in->Release(), 1u);
    // The reset succeeds with a stream still open and must leave it in the counters; otherwise a
    // leak would be hidden.
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    EXPECT_EQ(QelMtpSim_GetCounter("streams"), 1);
    // A stream is counted both as a stream and as an object, and the last release has to lower
    // both.
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 1);
    char byte;
    ULONG read = 0;
    EXPECT_EQ(in->Read(&byte, 1, &read), S_OK);  // a local file stays usable across a reset
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(in->Release(), 0u);
    EXPECT_EQ(QelMtpSim_GetCounter("streams"), 0);
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
}

}  // namespace

namespace {

// A descriptor the test holds on a FIFO's far end, so that the stream has a peer.
struct PeerFd {
    // Takes ownership of the descriptor. A failed open may be passed in as well: a negative value
    // is never closed, and the tests check for it right after.
    explicit PeerFd(int f) : fd(f) {}
    ~PeerFd() { reset(); }
    // Setting -1 after the close makes a second call harmless, so a test can close early and the
    // destructor then does nothing.
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd;
};

// A FIFO, a socket or a device never makes the open wait: without a peer it answers at once.
TEST_F(StreamTest, SpecialFilesNeverMakeTheOpenWait) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    qel::ComPtr<IStream> stream;
    // A plain blocking open of a FIFO would wait here until the other side appears; the stream has
    // to report the missing peer instead.
    EXPECT_EQ(Open(fifo, kCreateWrite, stream), qeltest::kPipeNotConnected);  // no reader
    EXPECT_EQ(Open(fifo, STGM_READ, stream), qeltest::kPipeNotConnected);     // no writer
    EXPECT_EQ(Open(fifo, STGM_READWRITE, stream), E_ACCESSDENIED);   // it would wait for itself
    EXPECT_FALSE(stream);

    // A reader at the far end: a download goes into the pipe.
    {
        // O_NONBLOCK lets this open return although no writer exists yet. The reader must be in
        // place before the stream is opened, or the open is refused as above.
        PeerFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_GE(reader.fd, 0);
        ASSERT_EQ(Open(fifo, kCreateWrite, stream), S_OK);
        ULONG written = 0;
        EXPECT_EQ(stream->Write("piped", 5, &written), S_OK);
        EXPECT_EQ(written, 5u);
        stream.reset();
        char got[8] = {};
        // The five bytes wait in the pipe after the stream has closed, because the reader kept the
        // FIFO open.
        EXPECT_EQ(::read(reader.fd, got, sizeof got), 5);
        EXPECT_EQ(std::string(got, 5), "piped");
    }
    // A writer at the far end, with data at once and with data later.
    for (bool early : {true, false}) {
        SCOPED_TRACE(early ? "data before the open" : "data after the open");
        // Opening for both directions does not wait for a peer on Linux, whereas a write-only open
        // would block with no reader there.
        PeerFd writer(::open(fifo.c_str(), O_RDWR));  // holds the FIFO open as a writer
        ASSERT_GE(writer.fd, 0);
        if (early) {
            ASSERT_EQ(::write(writer.fd, "abc", 3), 3);
        }
        // The writer must still be open at this point, whether or not it has written anything: its
        // presence, not its data, lets the open succeed.
        ASSERT_EQ(Open(fifo, STGM_READ, stream), S_OK);
        if (!early) {
            ASSERT_EQ(::write(writer.fd, "abc", 3), 3);
        }
        writer.reset();  // the end: the stream reads what was written, then the end of the file
        char buffer[8] = {};
        ULONG read = 0;
        // Three bytes for a request of eight, then the end, hence S_FALSE. With the writer still
        // open there would be no end, and the read could wait for more.
        EXPECT_EQ(stream->Read(buffer, 8, &read), S_FALSE);
        EXPECT_EQ(std::string(buffer, read), "abc");
        stream.reset();
    }

    // A socket file has no open side at all.
    const std::string socketPath = dir.file("sock");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file. Nobody needs to listen, since opening such a path as a file
    // is refused either way.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(Open(socketPath, STGM_READ, stream), qeltest::kPipeNotConnected);
    EXPECT_EQ(Open(socketPath, kCreateWrite, stream), qeltest::kPipeNotConnected);
    ::close(sock);

    // Devices keep working.
    ASSERT_EQ(Open("/dev/null", kCreateWrite, stream), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write("gone", 4, &written), S_OK);
    // Reuses the holder of the writing stream, which has to let go of it for the final count to
    // reach zero.
    ASSERT_EQ(Open("/dev/null", STGM_READ, stream), S_OK);
    char byte = 0;
    ULONG read = 9;
    // The null device is at its end from the start, so the read succeeds with nothing and the 9
    // becomes 0.
    EXPECT_EQ(stream->Read(&byte, 1, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    ASSERT_EQ(Open("/dev/full", kCreateWrite, stream), S_OK);
    EXPECT_EQ(stream->Write("full", 4, &written), STG_E_MEDIUMFULL);
    stream.reset();
    // Covers all the streams above, including those replaced in the holder without an explicit
    // reset.
    EXPECT_EQ(QelMtpSim_GetCounter("streams"), 0);
}

}  // namespace
