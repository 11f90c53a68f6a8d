// Wide file output in UTF-8 text mode, byte for byte as the Windows runtime writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime_test_util.h"

using namespace runtimetest;

namespace {

// The tests open files through platform::_wfopen, print UTF-16 text with fwprintf, close them, and
// compare the raw bytes with a byte order mark, UTF-8 and CR LF line ends. The other half is
// failure: opens that are refused, faults armed by call name and ordinal with qeltest::AddFault, a
// full device, and misuse that ends the process. The scratch folder in the fixture is new for each
// test, so file names can repeat between tests. The "files" counter ties the tests together: it
// rises on a successful open and falls on the close, even one that reports an error.
class WideFileTest : public qeltest::SimFixture {
protected:
    ScratchDir dir;
};

TEST_F(WideFileTest, WritesBomUtf8AndCrLf) {
    std::u16string path = U16(dir.file("list.txt"));
    platform::FILE* file = platform::_wfopen(path.c_str(), u"w, ccs=UTF-8");
    ASSERT_NE(file, nullptr);
    // Non-ASCII of every UTF-8 length, a surrogate pair, and a lone surrogate (U+FFFD on disk).
    const char16_t name[] = {u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, u'z', 0};
    // The result counts UTF-16 units before translation, not bytes on disk: seven for the name,
    // counting both halves of the pair and the lone surrogate, and one for the newline that
    // becomes two bytes. The sum is 44.
    EXPECT_EQ(platform::fwprintf(file, u"%ls\t%s\t%u\t%lu\t%llu\n", name, u"x", 7u, 4294967295u,
                                 18446744073709551615ull),
              7 + 1 + 1 + 1 + 1 + 1 + 10 + 1 + 20 + 1);
    // The doubled percent sign prints as one character, so four characters and two newlines make
    // 6.
    EXPECT_EQ(platform::fwprintf(file, u"100%%\n\n"), 6);
    EXPECT_EQ(platform::fflush(file), 0);
    EXPECT_EQ(platform::fclose(file), 0);

    // The mark stands in a literal of its own because a hex escape takes in all hex digits that
    // follow: joined to the next piece, \xBF would swallow the letter A.
    std::string expected = "\xEF\xBB\xBF"
                           "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBDz\tx\t7\t4294967295\t18446744073709551615\r\n"
                           "100%\r\n\r\n";
    EXPECT_EQ(ReadBytes(dir.file("list.txt")), expected);
}

TEST_F(WideFileTest, TruncatesALongerFile) {
    // The new content is only 8 bytes (mark 3, text 3, CR LF 2), so anything left of the 5000 old
    // ones would show in the comparison.
    WriteBytes(dir.file("old.txt"), std::string(5000, 'x'));
    std::u16string path = U16(dir.file("old.txt"));
    platform::FILE* file = platform::_wfopen(path.c_str(), u"w, ccs=UTF-8");
    ASSERT_NE(file, nullptr);
    platform::fwprintf(file, u"%ls\n", u"new");
    platform::fclose(file);
    EXPECT_EQ(ReadBytes(dir.file("old.txt")), "\xEF\xBB\xBFnew\r\n");
}

TEST_F(WideFileTest, EmptyFileHoldsOnlyTheBom) {
    std::u16string path = U16(dir.file("empty.txt"));
    platform::FILE* file = platform::_wfopen(path.c_str(), u"w, ccs=UTF-8");
    ASSERT_NE(file, nullptr);
    // The handle counts as live from the open on, before anything is printed.
    EXPECT_EQ(QelMtpSim_GetCounter("files"), 1);
    platform::fclose(file);
    // The mark comes from opening and closing alone; no print is needed to bring it out.
    EXPECT_EQ(ReadBytes(dir.file("empty.txt")), "\xEF\xBB\xBF");
}

TEST_F(WideFileTest, OpenFailuresYieldNoFile) {
    std::filesystem::create_directory(dir.file("folder"));
    // A low surrogate with no high one before it has no UTF-8 form, so this path cannot be turned
    // into a file name.
    const char16_t lone[] = {u'b', 0xDC00, 0};
    // The first four rows have a path that cannot be opened for writing, the last three a good
    // path with an unsupported mode. The what text only labels a failed expectation.
    struct Case {
        const char* what;
        std::u16string path;
        std::u16string mode;
    } cases[] = {
        {"missing folder", U16(dir.file("missing/list.txt")), u"w, ccs=UTF-8"},
        {"a folder", U16(dir.file("folder")), u"w, ccs=UTF-8"},
        {"empty path", u"", u"w, ccs=UTF-8"},
        {"lone surrogate", U16(dir.file("a")) + lone, u"w, ccs=UTF-8"},
        {"narrow mode", U16(dir.file("n.txt")), u"w"},
        {"read mode", U16(dir.file("r.txt")), u"r, ccs=UTF-8"},
        {"other encoding", U16(dir.file("u.txt")), u"w, ccs=UTF-16LE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::_wfopen(c.path.c_str(), c.mode.c_str()), nullptr) << c.what;
    }
    // An unsupported mode has to be refused before the file is created, so the three good paths
    // must still be absent.
    EXPECT_FALSE(std::filesystem::exists(dir.file("n.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("u.txt")));
    EXPECT_EQ(QelMtpSim_GetCounter("files"), 0);
}

// A FIFO without a reader fails the open at once; with one, the list goes into the pipe.
TEST_F(WideFileTest, AFifoNeverMakesTheOpenWait) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // With nobody reading, a blocking open for writing would hang the test here; ENXIO is what a
    // non-blocking one reports.
    EXPECT_EQ(platform::_wfopen(U16(fifo).c_str(), u"w, ccs=UTF-8"), nullptr);
    EXPECT_EQ(errno, ENXIO);
    // O_NONBLOCK lets the read end open at once without a writer, which the next _wfopen needs to
    // succeed.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    platform::FILE* file = platform::_wfopen(U16(fifo).c_str(), u"w, ccs=UTF-8");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(platform::fwprintf(file, u"%s\n", u"x"), 2);
    EXPECT_EQ(platform::fclose(file), 0);
    char got[16] = {};
    // The print reported 2 units, but the pipe holds 6 bytes: three of the mark, the letter, CR
    // and LF.
    EXPECT_EQ(::read(reader, got, sizeof got), 6);
    EXPECT_EQ(std::string(got, 6), "\xEF\xBB\xBFx\r\n");
    ::close(reader);
    EXPECT_EQ(QelMtpSim_GetCounter("files"), 0);
}

TEST_F(WideFileTest, InjectedFailures) {
    std::u16string path = U16(dir.file("f.txt"));
    qeltest::AddFault("_wfopen", 1, "fail");
    EXPECT_EQ(platform::_wfopen(path.c_str(), u"w, ccs=UTF-8"), nullptr);
    // An injected failure is answered before the file system is touched, so no empty file is left.
    EXPECT_FALSE(std::filesystem::exists(dir.file("f.txt")));

    // The number selects the call to fail: the first print goes through, the second is refused,
    // the third works again. The file stays usable in between, and its bytes show just the gap.
    qeltest::AddFault("fwprintf", 2, "fail");
    platform::FILE* file = platform::_wfopen(path.c_str(), u"w, ccs=UTF-8");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(platform::fwprintf(file, u"%ls\n", u"one"), 4);
    EXPECT_EQ(platform::fwprintf(file, u"%ls\n", u"two"), -1);
    EXPECT_EQ(platform::fwprintf(file, u"%ls\n", u"three"), 6);
    platform::fclose(file);
    EXPECT_EQ(ReadBytes(dir.file("f.txt")), "\xEF\xBB\xBFone\r\nthree\r\n");
}

// A print, a flush or a close failed by a fault: EOF (-1 for the print) with the errno of the
// kind, EIO for "fail" and ENOSPC for "errno:ENOSPC". A failed print writes nothing, a failed
// flush leaves the bytes to the close, and a failed close has closed the file all the same.
TEST_F(WideFileTest, InjectedOutputFailuresSetErrno) {
    // One row per failing call and kind of error. The bytes column tells a print whose text was
    // lost, leaving the mark alone, from a flush or close whose text still arrived.
    struct Case {
        const char* call;
        const char* result;
        int error;
        const char* bytes;  // on disk afterwards
    } cases[] = {
        {"fwprintf", "fail", EIO, "\xEF\xBB\xBF"},
        {"fwprintf", "errno:ENOSPC", ENOSPC, "\xEF\xBB\xBF"},
        {"fflush", "fail", EIO, "\xEF\xBB\xBFone\r\n"},
        {"fflush", "errno:ENOSPC", ENOSPC, "\xEF\xBB\xBFone\r\n"},
        {"fclose", "fail", EIO, "\xEF\xBB\xBFone\r\n"},
        {"fclose", "errno:ENOSPC", ENOSPC, "\xEF\xBB\xBFone\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.result);
        // The rows share one path; mode w empties the file, so the bytes of an earlier row cannot
        // help a later one pass.
        std::u16string path = U16(dir.file("f.txt"));
        platform::FILE* file = platform::_wfopen(path.c_str(), u"w, ccs=UTF-8");
        ASSERT_NE(file, nullptr);
        qeltest::AddFault(c.call, 1, c.result);
        // Held as a std::string so that the comparisons below compare text and not pointers.
        const std::string call = c.call;
        // Cleared before the call under test, here and twice more below, so that an errno left by
        // an earlier call cannot satisfy the check.
        errno = 0;
        const int printed = platform::fwprintf(file, u"%ls\n", u"one");
        if (call == "fwprintf") {
            EXPECT_EQ(printed, -1);
            EXPECT_EQ(errno, c.error);
        }
        errno = 0;
        const int flushed = platform::fflush(file);
        if (call == "fflush") {
            EXPECT_EQ(flushed, EOF);
            EXPECT_EQ(errno, c.error);
        } else {
            EXPECT_EQ(flushed, 0);
        }
        errno = 0;
        const int closed = platform::fclose(file);
        if (call == "fclose") {
            EXPECT_EQ(closed, EOF);
            EXPECT_EQ(errno, c.error);
        } else {
            EXPECT_EQ(closed, 0);
        }
        EXPECT_EQ(QelMtpSim_GetCounter("files"), 0);
        EXPECT_EQ(ReadBytes(dir.file("f.txt")), c.bytes);
        // Drops this row's fault, so the next row runs with only its own armed.
        QelMtpSim_ClearFaults();
    }
}

// /dev/full opens like any file and refuses the bytes: the flush of a short text fails with
// ENOSPC (the runtime buffers it), so does a print larger than the buffer.
TEST_F(WideFileTest, FullDiskFailsWithEnospc) {
    platform::FILE* file = platform::_wfopen(u"/dev/full", u"w, ccs=UTF-8");
    ASSERT_NE(file, nullptr);
    // Five letters and a newline give 6: the print succeeds because nothing has been handed to the
    // device yet.
    EXPECT_EQ(platform::fwprintf(file, u"%ls\n", u"short"), 6);
    errno = 0;
    EXPECT_EQ(platform::fflush(file), EOF);
    EXPECT_EQ(errno, ENOSPC);
    const std::u16string big(10000, u'x');
    errno = 0;
    EXPECT_EQ(platform::fwprintf(file, u"%ls\n", big.c_str()), -1);
    EXPECT_EQ(errno, ENOSPC);
    platform::fclose(file);  // may fail as well: the file is closed
    EXPECT_EQ(QelMtpSim_GetCounter("files"), 0);
    // The close may have failed, yet it must be the last entry in the call log.
    const nlohmann::json log = nlohmann::json::parse(qeltest::CallLog());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["call"], "fclose");
}

TEST_F(WideFileTest, LeakedFileIsCounted) {
    std::u16string path = U16(dir.file("leak.txt"));
    platform::FILE* file = platform::_wfopen(path.c_str(), u"w, ccs=UTF-8");
    ASSERT_NE(file, nullptr);
    // The reset succeeds with a file still open, and the handle remains valid for the fclose
    // below.
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    EXPECT_EQ(QelMtpSim_GetCounter("files"), 1);  // a reset keeps live counts
    platform::fclose(file);
    EXPECT_EQ(QelMtpSim_GetCounter("files"), 0);
}

using WideFileDeathTest = WideFileTest;

TEST_F(WideFileDeathTest, InvalidParametersEndTheProcess) {
    // In this style the child process starts the test again from its top and runs up to the
    // statement that must die, so it makes a scratch folder of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the binary runs other threads
    EXPECT_DEATH(platform::_wfopen(nullptr, u"w, ccs=UTF-8"), "_wfopen called with a null path");
    std::u16string path = U16(dir.file("d.txt"));
    // The first close is valid; the second, on the same pointer, must end the process.
    EXPECT_DEATH(
        {
            platform::FILE* file = platform::_wfopen(path.c_str(), u"w, ccs=UTF-8");
            platform::fclose(file);
            platform::fclose(file);
        },
        "fclose called with a FILE that is not open");
    // Plain %ls is supported, but with a width in front it ends the process and is not printed
    // wrongly.
    EXPECT_DEATH(
        {
            platform::FILE* file = platform::_wfopen(path.c_str(), u"w, ccs=UTF-8");
            platform::fwprintf(file, u"%5ls", u"x");
        },
        "format the runtime does not support");
}

}  // namespace
