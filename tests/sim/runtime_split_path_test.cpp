// _wsplitpath_s with the Windows semantics, the buffer-size rule and the caller faults.
#include <gtest/gtest.h>

#include <cerrno>

#include "runtime_test_util.h"

using namespace runtimetest;

namespace {

// Drives _wsplitpath_s with paths and buffer sizes and compares the four parts and the error code.
// SplitAll runs the plain cases with equal buffers for all parts, while the size and null-buffer
// cases call the function directly. Buffers are mostly filled with '#' beforehand, so a part that
// was never written cannot pass for an empty one. Too small a buffer is an error the caller gets
// back; an invalid parameter ends the process instead.
class SplitPathTest : public qeltest::SimFixture {};

// Holds copies of the parts, so they outlive the buffers they were read from.
struct Split {
    errno_t result;
    std::u16string drive, dir, fname, ext;
};

// Sizes count characters, not bytes. The buffers keep their full length after the call, so each
// part is copied through c_str(), which stops at the first terminator and drops the '#' padding.
Split SplitAll(const std::u16string& path, size_t size = 260) {
    std::u16string drive(size, u'#'), dir(size, u'#'), fname(size, u'#'), ext(size, u'#');
    Split s;
    s.result = platform::_wsplitpath_s(path.c_str(), drive.data(), size, dir.data(), size, fname.data(), size,
                                       ext.data(), size);
    s.drive = drive.c_str(), s.dir = dir.c_str(), s.fname = fname.c_str(), s.ext = ext.c_str();
    return s;
}

TEST_F(SplitPathTest, Parts) {
    // The rows show the rules. The last dot starts the extension, so "archive.tar.gz" gives
    // "archive.tar" and ".gz", and ".profile" is all extension. Dots in folder names do not count,
    // both slashes separate, the directory keeps its last separator, and a server share belongs to
    // the directory because there is no drive letter.
    struct Case {
        std::u16string path, drive, dir, fname, ext;
    } cases[] = {
        {u"C:\\Data\\report.txt", u"C:", u"\\Data\\", u"report", u".txt"},
        {u"report.txt", u"", u"", u"report", u".txt"},
        {u"README", u"", u"", u"README", u""},
        {u"archive.tar.gz", u"", u"", u"archive.tar", u".gz"},
        {u".profile", u"", u"", u"", u".profile"},
        {u"C:\\Data\\", u"C:", u"\\Data\\", u"", u""},
        {u"C:report.txt", u"C:", u"", u"report", u".txt"},
        {u"/home/u/notes.md", u"", u"/home/u/", u"notes", u".md"},
        {u"a\\b/c.d\\e", u"", u"a\\b/c.d\\", u"e", u""},
        {u"\\\\server\\share\\f.txt", u"", u"\\\\server\\share\\", u"f", u".txt"},
        {u"name.", u"", u"", u"name", u"."},
        {u"", u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        Split s = SplitAll(c.path);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.drive, c.drive);
        EXPECT_EQ(s.dir, c.dir);
        EXPECT_EQ(s.fname, c.fname);
        EXPECT_EQ(s.ext, c.ext);
    }
}

TEST_F(SplitPathTest, OnlyTheAskedPartsAreWritten) {
    WCHAR fname[260], ext[260];
    // A null buffer with size 0 means the part is not wanted, and the call still succeeds.
    EXPECT_EQ(platform::_wsplitpath_s(u"C:\\Data\\report.txt", nullptr, 0, nullptr, 0, fname, 260, ext, 260), 0);
    EXPECT_EQ(std::u16string(fname), u"report");
    EXPECT_EQ(std::u16string(ext), u".txt");
}

TEST_F(SplitPathTest, PartThatDoesNotFitEmptiesEveryBuffer) {
    // A part fits when it and its terminator fit: 259 characters in 260 do, 260 do not.
    struct Case {
        std::u16string path;
        size_t fnameSize, extSize;
        errno_t result;
    } cases[] = {
        {u"C:\\d\\" + std::u16string(259, u'f') + u".txt", 260, 260, 0},
        {u"C:\\d\\" + std::u16string(260, u'f') + u".txt", 260, 260, ERANGE},
        {u"C:\\d\\" + std::u16string(260, u'f'), 256, 256, ERANGE},
        {u"C:\\d\\" + std::u16string(255, u'f'), 256, 256, 0},
        {u"C:\\d\\" + std::u16string(256, u'f'), 256, 256, ERANGE},
        {u"x." + std::u16string(258, u'e'), 260, 260, 0},   // extension of 259 with its dot
        {u"x." + std::u16string(259, u'e'), 260, 260, ERANGE},
    };
    for (const Case& c : cases) {
        // Three units are just enough for "C:" and its terminator, so the drive never causes the
        // error in this loop.
        std::u16string drive(3, u'#'), dir(260, u'#'), fname(c.fnameSize, u'#'), ext(c.extSize, u'#');
        errno_t r = platform::_wsplitpath_s(c.path.c_str(), drive.data(), 3, dir.data(), 260, fname.data(),
                                            c.fnameSize, ext.data(), c.extSize);
        EXPECT_EQ(r, c.result) << c.path.size();
        // One part that is too long empties all four buffers, including those whose part would
        // have fitted.
        if (r == ERANGE) {
            EXPECT_EQ(drive[0], 0);
            EXPECT_EQ(dir[0], 0);
            EXPECT_EQ(fname[0], 0);
            EXPECT_EQ(ext[0], 0);
        } else {
            // On success no character may be lost or doubled. First row: drive 2, directory 3,
            // name 259 and extension 4 make 268, the length of the path.
            EXPECT_EQ(std::u16string(fname.c_str()).size() + std::u16string(ext.c_str()).size() +
                          std::u16string(dir.c_str()).size() + std::u16string(drive.c_str()).size(),
                      c.path.size());
        }
    }
    // The drive buffer too: two characters need three.
    WCHAR drive[2], fname[8];
    EXPECT_EQ(platform::_wsplitpath_s(u"C:a", drive, 2, nullptr, 0, fname, 8, nullptr, 0), ERANGE);
    // The name "a" would fit in eight units, but the drive's failure empties it too.
    EXPECT_EQ(fname[0], 0);
}

TEST_F(SplitPathTest, InjectedFailureEmptiesTheBuffers) {
    // Applies to the first call only: that one reports ERANGE with empty buffers, and the repeat
    // at the end splits normally.
    qeltest::AddFault("_wsplitpath_s", 1, "fail");
    Split s = SplitAll(u"report.txt");
    EXPECT_EQ(s.result, ERANGE);
    EXPECT_EQ(s.fname, u"");
    EXPECT_EQ(s.ext, u"");
    EXPECT_EQ(SplitAll(u"report.txt").fname, u"report");
}

using SplitPathDeathTest = SplitPathTest;

TEST_F(SplitPathDeathTest, InvalidParametersEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the binary runs other threads
    WCHAR fname[8];
    EXPECT_DEATH(platform::_wsplitpath_s(nullptr, nullptr, 0, nullptr, 0, fname, 8, nullptr, 0),
                 "_wsplitpath_s called with a null path");
    // Null is accepted only together with size 0; here the size says 8, which makes it an invalid
    // parameter.
    EXPECT_DEATH(platform::_wsplitpath_s(u"a.b", nullptr, 0, nullptr, 0, nullptr, 8, nullptr, 0),
                 "_wsplitpath_s called with a null fname buffer of size 8");
}

}  // namespace
