// The call log's JSON shape, its buffer rule and switches, object serials, and the counters.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include "runtime_test_util.h"

using namespace runtimetest;

namespace {

// Makes platform calls and compares what the simulated platform recorded about them, as JSON text
// and as named counters. The log is on when a test starts, and the switch, the recorded entries,
// the object serials and the counters are state of the platform that later calls build on. Tests
// therefore reset, clear or switch in a set order around the calls they measure. One test loads a
// second copy of the platform to see the state before anything has touched it.
class CallLogTest : public qeltest::SimFixture {
protected:
    // Gives each test its own directory for the files it opens.
    ScratchDir dir;
};

// A fresh instance of the platform, from a copy of its file: what a host that never asked for the
// log gets.
TEST_F(CallLogTest, OffAndEmptyAtLoad) {
    // dladdr names the file this process loaded the platform from. Opening that same file again
    // would only return the instance already in use, so a copy is loaded, with globals of its own.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&QelMtpSim_GetCallLog), &info), 0);
    const std::string copy = dir.file("libQelMtpSimFresh.so");
    std::filesystem::copy_file(info.dli_fname, copy);
    void* sim = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sim, nullptr) << dlerror();
    auto getLog = reinterpret_cast<size_t (*)(char*, size_t)>(dlsym(sim, "QelMtpSim_GetCallLog"));
    auto setLog = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(sim, "QelMtpSim_SetCallLog"));
    auto reset = reinterpret_cast<int32_t (*)()>(dlsym(sim, "QelMtpSim_Reset"));
    auto taskFree = reinterpret_cast<void (*)(void*)>(dlsym(sim, "CoTaskMemFree"));
    ASSERT_TRUE(getLog && setLog && reset && taskFree);
    // If the lookup had landed in the instance under the fixture, the checks below would read a
    // log that is already switched on.
    ASSERT_NE(reinterpret_cast<void*>(getLog), reinterpret_cast<void*>(&QelMtpSim_GetCallLog)) << "not a second instance";
    // The first call passes no buffer and only learns the size, terminator included; the second
    // fills a buffer of exactly that size.
    auto text = [&] {
        std::vector<char> buffer(getLog(nullptr, 0));
        getLog(buffer.data(), buffer.size());
        return std::string(buffer.data());
    };
    EXPECT_EQ(text(), "[]");
    taskFree(nullptr);
    ASSERT_EQ(reset(), 0);
    taskFree(nullptr);
    EXPECT_EQ(text(), "[]");  // off at load, and a reset did not switch it on
    ASSERT_EQ(setLog(1), 0);
    taskFree(nullptr);
    EXPECT_EQ(nlohmann::json::parse(text()).size(), 1u);
    // The copy stays loaded: the platform's world lives as long as the process, so that the
    // library's unload can still use it, and unmapping the copy would strand its memory.
}

TEST_F(CallLogTest, EmptyAfterResetWhichLeavesTheSwitch) {
    EXPECT_EQ(qeltest::CallLog(), "[]");
    CoTaskMemFree(nullptr);
    // Switched off with one entry recorded, so the empty log after the reset shows that the reset
    // drops entries even while recording is off.
    ASSERT_EQ(QelMtpSim_SetCallLog(0), 0);
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    EXPECT_EQ(qeltest::CallLog(), "[]");
    CoTaskMemFree(nullptr);
    EXPECT_EQ(qeltest::CallLog(), "[]");  // the reset left it off
    ASSERT_EQ(QelMtpSim_SetCallLog(1), 0);
    CoTaskMemFree(nullptr);
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    EXPECT_EQ(qeltest::CallLog(), "[]");
    CoTaskMemFree(nullptr);
    EXPECT_EQ(LogJson().size(), 1u);  // and on
}

// The shape depends on the call: a void function has no "result", only a method call has "object",
// and Release reports the remaining count as a plain number. Reading 8 bytes from a 3-byte file
// gives 3 and S_FALSE, logged as 0x00000001.
TEST_F(CallLogTest, EntryShape) {
    WriteBytes(dir.file("f"), "abc");
    std::u16string path = U16(dir.file("f"));
    void* block = CoTaskMemAlloc(16);
    CoTaskMemFree(block);
    IStream* in = nullptr;
    ASSERT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_READ, &in), S_OK);
    char buffer[8];
    ULONG read = 0;
    in->Read(buffer, 8, &read);
    in->Release();

    nlohmann::json expected = nlohmann::json::parse(R"([
        {"call": "CoTaskMemAlloc", "args": {"bytes": 16}, "result": "ok"},
        {"call": "CoTaskMemFree", "args": {"block": "ok"}},
        {"call": "SHCreateStreamOnFileW", "args": {"mode": 0, "out": "ok"}, "result": "0x00000000"},
        {"call": "IStream::Read", "object": 1, "args": {"wanted": 8, "read": 3}, "result": "0x00000001"},
        {"call": "IStream::Release", "object": 1, "args": {}, "result": 0}
    ])");
    // The directory differs from run to run, so the path is put in after parsing.
    expected[2]["args"]["path"] = dir.file("f");
    EXPECT_EQ(LogJson(), expected);
}

TEST_F(CallLogTest, SerialsCountFromOneAfterReset) {
    WriteBytes(dir.file("f"), "x");
    std::u16string path = U16(dir.file("f"));
    IStream* a = nullptr;
    IStream* b = nullptr;
    SHCreateStreamOnFileW(path.c_str(), STGM_READ, &a);
    SHCreateStreamOnFileW(path.c_str(), STGM_READ, &b);
    // Released in the opposite order to creation, so that the expected 2 then 1 can only come from
    // numbering at creation.
    b->Release();
    a->Release();
    auto releases = LogEntries("IStream::Release");
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0]["object"], 2);
    EXPECT_EQ(releases[1]["object"], 1);
    // Without the restart the next stream would be number 3.
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    SHCreateStreamOnFileW(path.c_str(), STGM_READ, &a);
    a->Release();
    EXPECT_EQ(LogEntries("IStream::Release")[0]["object"], 1);
}

TEST_F(CallLogTest, StringsKeepLoneSurrogatesAsEscapes) {
    // 0xD800 is followed by a quote and stays a lone half, while 0xD83D 0xDE00 form U+1F600, the
    // four UTF-8 bytes F0 9F 98 80.
    const char16_t path[] = {u'/', u'n', u'o', u'/', 0xD800, u'\"', 0xD83D, 0xDE00, u'\t', 0};
    IStream* out = nullptr;
    SHCreateStreamOnFileW(path, STGM_READ, &out);
    // The raw text is searched because the JSON parser rejects an escaped lone surrogate. Whether
    // the open succeeds does not matter here.
    std::string log = qeltest::CallLog();
    // The pair as UTF-8, the lone half and the specials as escapes.
    EXPECT_NE(log.find("\"path\":\"/no/\\uD800\\\"\xF0\x9F\x98\x80\\t\""), std::string::npos) << log;
}

// The return value is the full size with the terminator, whatever was passed in. A buffer that is
// too small gets a cut but terminated text: size 5 holds four characters, size 1 the terminator
// alone.
TEST_F(CallLogTest, BufferRule) {
    CoTaskMemFree(nullptr);
    std::string text = qeltest::CallLog();
    EXPECT_EQ(QelMtpSim_GetCallLog(nullptr, 0), text.size() + 1);
    std::vector<char> small(5, '#');
    EXPECT_EQ(QelMtpSim_GetCallLog(small.data(), small.size()), text.size() + 1);
    EXPECT_EQ(std::string(small.data()), text.substr(0, 4));
    char one = '#';
    QelMtpSim_GetCallLog(&one, 1);
    EXPECT_EQ(one, '\0');
    EXPECT_EQ(qeltest::CallLog(), text);  // reading never empties it
}

TEST_F(CallLogTest, SwitchedOffKeepsWhatWasRecorded) {
    CoTaskMemFree(nullptr);
    ASSERT_EQ(QelMtpSim_SetCallLog(0), 0);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(LogJson().size(), 1u);
    ASSERT_EQ(QelMtpSim_SetCallLog(1), 0);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(LogJson().size(), 2u);
    ASSERT_EQ(QelMtpSim_ClearCallLog(), 0);
    EXPECT_EQ(qeltest::CallLog(), "[]");
}

// One resource of each kind is held while the counters are read, so a counter that missed its kind
// would show 0. The stream is counted under both "objects" and "streams".
TEST_F(CallLogTest, CountersCatchEveryLeakKind) {
    WriteBytes(dir.file("f"), "x");
    std::u16string path = U16(dir.file("f"));
    std::u16string list = U16(dir.file("list"));
    void* task = CoTaskMemAlloc(8);
    void* heap = HeapAlloc(GetProcessHeap(), 0, 8);
    IStream* stream = nullptr;
    ASSERT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_READ, &stream), S_OK);
    platform::FILE* file = platform::_wfopen(list.c_str(), u"w, ccs=UTF-8");
    ASSERT_NE(file, nullptr);
    for (const char* name : {"objects", "taskmem", "streams", "files", "allocations"})
        EXPECT_EQ(QelMtpSim_GetCounter(name), 1) << name;
    // Only the heap block counts here; with the task memory block it would be 16.
    EXPECT_EQ(QelMtpSim_GetCounter("allocationBytes"), 8);
    EXPECT_EQ(QelMtpSim_GetCounter("bytesRead"), 0);
    EXPECT_EQ(QelMtpSim_GetCounter("bytesWritten"), 0);
    // An unknown or null name answers -1, which no one can mistake for a count of zero.
    EXPECT_EQ(QelMtpSim_GetCounter("handles"), -1);
    EXPECT_EQ(QelMtpSim_GetCounter(nullptr), -1);
    // Each resource goes back through its own release call, and only after the counters were read.
    CoTaskMemFree(task);
    HeapFree(GetProcessHeap(), 0, heap);
    stream->Release();
    platform::fclose(file);
}

}  // namespace
