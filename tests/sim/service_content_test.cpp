// Enumeration in batches, generated data beyond 4 GiB, and edits of the in-memory tree that
// show afterwards: folders, uploads that exist only once committed, renames and deletes.
#include <cstring>

#include "results.h"
#include "service_test_util.h"

namespace servicetest {
namespace {

// The tests load a scenario in JSON, open the simulated device's content, act through the portable
// device interfaces and then look at the tree again, either through the same interfaces or through
// the QelMtpSim control functions. Loading comes before opening, since a new scenario cuts off
// objects obtained under the old one. Two small helpers build a flat storage of numbered children
// and reduce enumeration batches to their sizes. Uploads follow one path: StartUpload gives a
// stream, Write fills it, and Commit, Revert, Cancel or the last release decides whether an object
// appears.
std::string ManyChildren(int count, const char* extra) {
    // The extra text goes in as raw JSON between two keys, so it must be empty or end with a
    // comma, like "batch": 4, in the tests.
    std::string json = R"({"devices": [{"pnpId": "d", )" + std::string(extra) +
                       R"( "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "S"})";
    // A comma leads each child, because the storage stands before them; with a count of zero the
    // text is still valid JSON.
    for (int i = 0; i < count; ++i)
        json += R"(, {"id": "c)" + std::to_string(i) + R"(", "parent": "s1", "name": "c)" + std::to_string(i) + "\"}";
    return json + "]}]}";
}

// Empty batches are kept as 0, which lets a test tell an enumeration that ended exactly full from
// one that ended short.
std::vector<size_t> Sizes(const std::vector<Batch>& batches) {
    std::vector<size_t> sizes;
    for (const Batch& b : batches) sizes.push_back(b.ids.size());
    return sizes;
}

// Adds nothing to ServiceTest; it gives these tests their own suite name and serves as base of the
// parameterised upload tests.
class ContentTest : public ServiceTest {};

TEST_F(ContentTest, NextHandsOutTheBatchesAskedForWithSFalseOnTheLast) {
    // The sizes and results run in parallel, one entry for each batch that Enumerate collected
    // while asking for ten.
    struct Case {
        int children;
        const char* extra;
        std::vector<size_t> sizes;
        std::vector<HRESULT> results;
    };
    // With 20 children both full batches answer S_OK, so the end shows only in a third, empty
    // batch. In the last row the device hands out 4 of 25 and says S_FALSE, which is taken for the
    // end: the other 21 are not listed.
    const Case cases[] = {
        {25, "", {10, 10, 5}, {S_OK, S_OK, S_FALSE}},
        {20, "", {10, 10, 0}, {S_OK, S_OK, S_FALSE}},
        {0, "", {0}, {S_FALSE}},
        {25, R"("batch": 4,)", {4}, {S_FALSE}},  // a device that hands out fewer than asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.children) + " " + c.extra);
        qeltest::LoadScenario(ManyChildren(c.children, c.extra));
        auto content = OpenContent(u"d");
        auto batches = Enumerate(content.get(), u"s1", 10);
        EXPECT_EQ(Sizes(batches), c.sizes);
        std::vector<HRESULT> results;
        for (const Batch& b : batches) results.push_back(b.hr);
        EXPECT_EQ(results, c.results);
        // Picks the first row, 25 children and no extra text, where the third batch runs from c20
        // to c24 and so proves scenario order.
        if (c.children == 25 && !*c.extra) {
            EXPECT_EQ(batches[2].ids.back(), u"c24");
        }
    }
    auto content = OpenContent(u"d");
    ComPtr<IEnumPortableDeviceObjectIDs> ids;
    // An unknown parent is refused when the enumeration is created, not at the first Next; a null
    // parent gets a different error.
    EXPECT_EQ(content->EnumObjects(0, u"nope", nullptr, ids.put()), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(content->EnumObjects(0, nullptr, nullptr, ids.put()), E_POINTER);
}

TEST_F(ContentTest, AMisreportedFetchHandsOutNoMoreThanItReports) {
    qeltest::LoadScenario(ManyChildren(5, ""));
    auto content = OpenContent(u"d");
    // Limits the first Next to two ids, although four are asked for and five exist.
    qeltest::AddFault("IEnumPortableDeviceObjectIDs::Next", 1, "count:2");
    ComPtr<IEnumPortableDeviceObjectIDs> ids;
    ASSERT_EQ(content->EnumObjects(0, u"s1", nullptr, ids.put()), S_OK);
    LPWSTR slots[4] = {nullptr, nullptr, nullptr, nullptr};
    ULONG fetched = 0;
    // Two handed out of four asked for is short, hence S_FALSE, even though the enumeration has
    // more to give.
    EXPECT_EQ(ids->Next(4, slots, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    // The caller frees only the slots that fetched covers, so a string in the third slot would
    // leak.
    EXPECT_EQ(slots[2], nullptr);
    CoTaskMemFree(slots[0]);
    CoTaskMemFree(slots[1]);
    // The enumeration goes on after what was handed out.
    ASSERT_EQ(ids->Next(4, slots, &fetched), S_FALSE);
    // The ids held back by the fault are not lost: c2, c3 and c4 come now, fewer than four, hence
    // S_FALSE again.
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(std::u16string(slots[0]), u"c2");
    for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(slots[i]);
}

TEST_F(ContentTest, GeneratedDataBeyondFourGiBReadsBackThePatternAtAnyOffset) {
    // This is 6442450944, the number in the scenario below; the two must stay equal. It needs more
    // than 32 bits, so a size cut down anywhere on the way fails the checks.
    const uint64_t size = 6ull << 30;
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "d", "objects": [
        {"id": "s1", "parent": "DEVICE", "kind": "storage"},
        {"id": "huge", "parent": "s1", "name": "huge.bin", "data": {"pattern": 6442450944}}]}]})");
    auto content = OpenContent(u"d");
    ComPtr<IPortableDeviceValues> values;
    ASSERT_EQ(GetValues(content.get(), u"huge", {WPD_OBJECT_SIZE}, &values), S_OK);
    ULONGLONG reported = 0;
    values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &reported);
    EXPECT_EQ(reported, size);
    ComPtr<IPortableDeviceResources> resources;
    ASSERT_EQ(content->Transfer(resources.put()), S_OK);
    ComPtr<IStream> stream;
    DWORD optimal = 0;
    ASSERT_EQ(resources->GetStream(u"huge", WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, stream.put()), S_OK);
    EXPECT_EQ(optimal, 262144u);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, size);
    // The start, an odd offset past 4 GiB, and the last 100 bytes. Cut to 32 bits the middle one
    // would become 1 GiB plus 3.
    for (uint64_t offset : {uint64_t{0}, uint64_t{(5ull << 30) + 3}, uint64_t{size - 100}}) {
        LARGE_INTEGER move;
        move.QuadPart = static_cast<LONGLONG>(offset);
        ULARGE_INTEGER position{};
        ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, &position), S_OK);
        EXPECT_EQ(position.QuadPart, offset);
        uint8_t buffer[4096];
        ULONG read = 0;
        ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
        // The last position has only 100 bytes left, so the read is short and yet answers S_OK.
        ASSERT_EQ(read, std::min<uint64_t>(sizeof buffer, size - offset));
        for (ULONG i = 0; i < read; ++i) ASSERT_EQ(buffer[i], PatternByte(offset + i)) << offset + i;
    }
    uint8_t byte = 0;
    // Preset to 1, so the 0 expected below has to come from the call.
    ULONG read = 1;
    EXPECT_EQ(stream->Read(&byte, 1, &read), S_OK);  // at the end: S_OK and nothing
    EXPECT_EQ(read, 0u);
    // Two full buffers and the last 100 bytes, 8292 in all; the read at the end adds nothing.
    EXPECT_EQ(QelMtpSim_GetCounter("bytesRead"), 4096 + 4096 + 100);
    uint8_t probe[8];
    // Reads the object through the control function, without a stream, and must agree with the
    // same pattern.
    ASSERT_EQ(QelMtpSim_ReadObjectData("d", "huge", (5ull << 30), probe, sizeof probe), 8);
    EXPECT_EQ(probe[7], PatternByte((5ull << 30) + 7));
}

TEST_F(ContentTest, EditsChangeTheTreeAndShowAfterwards) {
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "d", "objects": [
        {"id": "s1", "parent": "DEVICE", "kind": "storage"},
        {"id": "full", "parent": "s1", "kind": "folder", "name": "Full"},
        {"id": "inner", "parent": "full", "name": "inner.txt"},
        {"id": "file", "parent": "s1", "name": "old.txt", "originalFileName": "old.txt"}]}]})");
    auto content = OpenContent(u"d");

    std::u16string folder;
    ASSERT_EQ(CreateFolder(content.get(), u"s1", u"New folder", &folder), S_OK);
    // A new object goes to the end of its parent's children.
    EXPECT_EQ(Children(content.get(), u"s1").back(), folder);
    ComPtr<IPortableDeviceValues> values;
    // Asking for a property the object lacks does not fail the call: S_FALSE comes back and the
    // other values are filled in.
    EXPECT_EQ(GetValues(content.get(), folder, {WPD_OBJECT_NAME, WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_SIZE}, &values),
              S_FALSE);  // a folder has no size
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_NAME), u"New folder");
    // A parent that does not exist and a parent that is a file are told apart by their errors.
    EXPECT_EQ(CreateFolder(content.get(), u"nope", u"X"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(CreateFolder(content.get(), u"file", u"X"), E_INVALIDARG);

    // The object appears on Commit, with the bytes written whatever size was announced.
    ComPtr<IStream> stream;
    // Announces 1000 bytes while only 5 are written, so the size read back later shows which of
    // the two counts.
    ASSERT_EQ(StartUpload(content.get(), folder, u"up.txt", &stream, 1000), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("12345", 5, &written), S_OK);
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(Children(content.get(), folder).empty());
    ComPtr<IPortableDeviceDataStream> data;
    // A second interface on the same upload, needed for GetObjectID. It holds a reference of its
    // own, so the upload lives until both pointers are released.
    ASSERT_EQ(stream->QueryInterface(IID_IPortableDeviceDataStream, data.put_void()), S_OK);
    qel::TaskMem<WCHAR> id;
    // No id exists before the Commit; the same call succeeds right after it.
    EXPECT_EQ(data->GetObjectID(id.put()), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    ASSERT_EQ(data->Commit(STGC_DEFAULT), S_OK);
    ASSERT_EQ(data->GetObjectID(id.put()), S_OK);
    std::u16string uploaded = id.get();
    EXPECT_EQ(Children(content.get(), folder), std::vector<std::u16string>{uploaded});
    ASSERT_EQ(GetValues(content.get(), uploaded, {WPD_OBJECT_SIZE, WPD_OBJECT_ORIGINAL_FILE_NAME}, &values), S_OK);
    ULONGLONG size = 0;
    values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size);
    EXPECT_EQ(size, 5u);
    std::string bytes;
    ASSERT_EQ(ReadAll(content.get(), uploaded, &bytes), S_OK);
    EXPECT_EQ(bytes, "12345");
    EXPECT_EQ(QelMtpSim_GetCounter("bytesWritten"), 5);

    // Released without Commit: nothing stays.
    stream.reset();
    data.reset();
    ASSERT_EQ(StartUpload(content.get(), folder, u"dropped.txt", &stream), S_OK);
    ASSERT_EQ(stream->Write("x", 1, &written), S_OK);
    // This is the only reference to the second upload, so releasing it ends the upload at once.
    stream.reset();
    EXPECT_EQ(Children(content.get(), folder).size(), 1u);

    // Rename writes both name properties; per-key results come back.
    ComPtr<IPortableDeviceValues> results;
    ASSERT_EQ(Rename(content.get(), u"file", u"new.txt", &results), S_OK);
    // Preset to a failure, so that S_OK can only come from the value stored for the key.
    HRESULT one = E_FAIL;
    EXPECT_EQ(results->GetErrorValue(WPD_OBJECT_NAME, &one), S_OK);
    EXPECT_EQ(one, S_OK);
    EXPECT_EQ(Name(content.get(), u"file"), u"new.txt");
    char name[16];
    // Asks the simulated tree directly, so the new name is checked beyond what the interface
    // reports.
    QelMtpSim_GetObjectName("d", "file", name, sizeof name);
    EXPECT_STREQ(name, "new.txt");
    // The device root keeps its name: the call answers S_FALSE where the rename of a file gave
    // S_OK.
    EXPECT_EQ(Rename(content.get(), u"DEVICE", u"x"), S_FALSE);

    // Delete without recursion: a folder with children is refused; several at once answer S_FALSE
    // when some were not deleted.
    EXPECT_EQ(Delete(content.get(), {u"full"}), HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY));
    EXPECT_EQ(Delete(content.get(), {u"nope"}), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // The file goes and the non-empty folder stays, a partial success; a refused object alone, as
    // above, returns its own error.
    EXPECT_EQ(Delete(content.get(), {u"file", u"full"}), S_FALSE);
    // A size of -1 means the object is no longer there.
    EXPECT_EQ(QelMtpSim_GetObjectSize("d", "file"), -1);
    // With recursion the folder is accepted and takes its child along, as the next line checks.
    EXPECT_EQ(Delete(content.get(), {u"full"}, PORTABLE_DEVICE_DELETE_WITH_RECURSION), S_OK);
    EXPECT_EQ(QelMtpSim_GetObjectSize("d", "inner"), -1);
    EXPECT_EQ(Children(content.get(), u"s1"), std::vector<std::u16string>{folder});
}

// How an upload's write stream ends decides what the device keeps: Commit makes the object;
// Revert and Cancel discard what was written; a stream released without any of them leaves
// nothing on a "discard" device and an object of the bytes received on a "keepPartial" one,
// unless the device's open has ended by then.
enum class Ending { Release, Revert, Cancel, CloseThenRelease, CommitThenRevert };

// One way to end an upload under one device rule, with the outcome expected in the tree.
struct AbandonCase {
    const char* name;
    const char* abandoned;  // the device's key, null to leave it out
    Ending ending;
    bool kept;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }

class ContentAbandonedUpload : public ContentTest, public ::testing::WithParamInterface<AbandonCase> {};

TEST_P(ContentAbandonedUpload, KeepsWhatTheDevicesRuleSays) {
    const AbandonCase& c = GetParam();
    // A null rule leaves the key out altogether, which tests the default. Otherwise the text ends
    // in a comma, since the objects key follows it.
    const std::string keys = c.abandoned ? std::string(R"("abandoned": ")") + c.abandoned + "\", " : "";
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "d", )" + keys +
                          R"("objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage"}]}]})");
    // The device is held here and not hidden behind OpenContent, because one ending closes it and
    // opens it again.
    auto device = NewDevice();
    ComPtr<IPortableDeviceContent> content;
    ASSERT_EQ(OpenOn(device.get(), u"d"), S_OK);
    ASSERT_EQ(device->Content(content.put()), S_OK);
    ComPtr<IStream> stream;
    // Ten bytes are announced and three written, so an object that is kept reveals which number
    // its size comes from.
    ASSERT_EQ(StartUpload(content.get(), u"s1", u"part.bin", &stream, 10), S_OK);
    ComPtr<IPortableDeviceDataStream> data;
    ASSERT_EQ(stream->QueryInterface(IID_IPortableDeviceDataStream, data.put_void()), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("abc", 3, &written), S_OK);

    switch (c.ending) {
    case Ending::Release: break;
    case Ending::Revert:
        EXPECT_EQ(stream->Revert(), S_OK);
        // The stream takes nothing more.
        EXPECT_EQ(stream->Write("d", 1, &written), qeltest::kCancelled);
        // The earlier Write left 3 here, so the refused one must have set it to 0.
        EXPECT_EQ(written, 0u);
        // After a Revert the upload cannot be brought back by a Commit, even though data arrived
        // before it.
        EXPECT_EQ(data->Commit(STGC_DEFAULT), qeltest::kCancelled);
        break;
    case Ending::Cancel: EXPECT_EQ(data->Cancel(), S_OK); break;
    // The open ends while the stream is still held, so when the release comes the keepPartial rule
    // no longer applies.
    case Ending::CloseThenRelease: EXPECT_EQ(device->Close(), S_OK); break;
    case Ending::CommitThenRevert:
        ASSERT_EQ(data->Commit(STGC_DEFAULT), S_OK);
        EXPECT_EQ(stream->Revert(), S_OK);  // nothing left to discard
        break;
    }
    stream.reset();
    // Only now is the last reference gone; with either pointer still held, the Release and
    // CloseThenRelease cases would not have happened yet.
    data.reset();

    // The old content belongs to the open that was closed and would answer with an error, so the
    // tree is looked at through a new one.
    if (c.ending == Ending::CloseThenRelease) {
        ASSERT_EQ(OpenOn(device.get(), u"d"), S_OK);
        content.reset();
        ASSERT_EQ(device->Content(content.put()), S_OK);
    }
    std::vector<std::u16string> children = Children(content.get(), u"s1");
    ASSERT_EQ(children.size(), c.kept ? 1u : 0u);
    if (!c.kept) return;
    EXPECT_EQ(Name(content.get(), children[0]), u"part.bin");
    std::string bytes;
    ASSERT_EQ(ReadAll(content.get(), children[0], &bytes), S_OK);
    EXPECT_EQ(bytes, "abc");
    ComPtr<IPortableDeviceValues> values;
    ASSERT_EQ(GetValues(content.get(), children[0], {WPD_OBJECT_SIZE}, &values), S_OK);
    ULONGLONG size = 0;
    values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size);
    EXPECT_EQ(size, 3u);  // what it received, not what was announced
}

// The default and the discard device agree, so leaving out the key means discard. On a keepPartial
// device only two endings leave an object: a plain release while open, and a Commit, which a later
// Revert does not undo. The lambda makes the name part of the test name, so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Endings, ContentAbandonedUpload,
    ::testing::Values(AbandonCase{"DefaultReleased", nullptr, Ending::Release, false},
                      AbandonCase{"DiscardReleased", "discard", Ending::Release, false},
                      AbandonCase{"DiscardReverted", "discard", Ending::Revert, false},
                      AbandonCase{"KeepPartialReleased", "keepPartial", Ending::Release, true},
                      AbandonCase{"KeepPartialReverted", "keepPartial", Ending::Revert, false},
                      AbandonCase{"KeepPartialCancelled", "keepPartial", Ending::Cancel, false},
                      AbandonCase{"KeepPartialClosedFirst", "keepPartial", Ending::CloseThenRelease, false},
                      AbandonCase{"KeepPartialCommittedThenReverted", "keepPartial", Ending::CommitThenRevert, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentTest, CommitChecksSizeRefusesAnObjectWhoseBytesDifferFromTheAnnouncedSize) {
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "d", "commitChecksSize": true,
        "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage"}]}]})");
    auto content = OpenContent(u"d");

    // Fewer bytes than announced, then more: each Commit is refused and makes nothing.
    for (const char* bytes : {"abc", "abcdefg"}) {
        SCOPED_TRACE(bytes);
        ComPtr<IStream> stream;
        // Five bytes are announced; the two rounds write three and seven. The stream goes out of
        // scope uncommitted after its round, so nothing carries over into the next.
        ASSERT_EQ(StartUpload(content.get(), u"s1", u"sized.bin", &stream, 5), S_OK);
        ULONG written = 0;
        ASSERT_EQ(stream->Write(bytes, static_cast<ULONG>(std::strlen(bytes)), &written), S_OK);
        EXPECT_EQ(stream->Commit(STGC_DEFAULT), qeltest::kInvalidData);
        EXPECT_TRUE(Children(content.get(), u"s1").empty());
    }

    // The stream of a refused Commit is still open: the missing bytes, and the Commit succeeds.
    ComPtr<IStream> stream;
    ASSERT_EQ(StartUpload(content.get(), u"s1", u"sized.bin", &stream, 5), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("abc", 3, &written), S_OK);
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), qeltest::kInvalidData);
    // Three bytes and two more reach the announced five, and the object then holds both writes in
    // order.
    ASSERT_EQ(stream->Write("de", 2, &written), S_OK);
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    std::vector<std::u16string> children = Children(content.get(), u"s1");
    ASSERT_EQ(children.size(), 1u);
    std::string bytes;
    ASSERT_EQ(ReadAll(content.get(), children[0], &bytes), S_OK);
    EXPECT_EQ(bytes, "abcde");

    // Without the key a device takes whatever was written (as the edits test shows).
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "d", "commitChecksSize": false,
        "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage"}]}]})");
    stream.reset();
    // The old content was cut off when the second scenario was loaded, so a fresh one is needed
    // before uploading.
    content = OpenContent(u"d");
    ASSERT_EQ(StartUpload(content.get(), u"s1", u"any.bin", &stream, 5), S_OK);
    ASSERT_EQ(stream->Write("abc", 3, &written), S_OK);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
}

TEST_F(ContentTest, DeepTreesAreListedAndDeletedWithoutRecursion) {
    std::string json = R"({"devices": [{"pnpId": "d", "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage"})";
    // Deep enough that a walk calling itself once per level would use 50000 stack frames.
    const int depth = 50000;
    // A chain and not a fan: n0 hangs under s1, n1 under n0, and so on to n49999.
    for (int i = 0; i < depth; ++i)
        json += R"(, {"id": "n)" + std::to_string(i) + R"(", "parent": ")" + (i ? "n" + std::to_string(i - 1) : "s1") +
                R"(", "kind": "folder", "name": "level"})";
    qeltest::LoadScenario(json + "]}]}");
    // Called without a buffer, the function only returns the size it needs; the second call fills
    // the buffer and must return the same number.
    size_t needed = QelMtpSim_GetDeviceObjects("d", nullptr, 0);
    std::string tree(needed, '\0');
    ASSERT_EQ(QelMtpSim_GetDeviceObjects("d", tree.data(), tree.size()), needed);
    EXPECT_NE(tree.find(R"({"id":"n49999","parent":"n49998","name":"level")"), std::string::npos);
    // The closing quote is part of the search text, so n1 does not match n10 or n100.
    EXPECT_LT(tree.find(R"("id":"n0")"), tree.find(R"("id":"n1")"));  // parents before children
    auto content = OpenContent(u"d");
    // Naming the top of the chain is enough to remove all 50000 folders.
    EXPECT_EQ(Delete(content.get(), {u"n0"}, PORTABLE_DEVICE_DELETE_WITH_RECURSION), S_OK);
    QelMtpSim_GetDeviceObjects("d", tree.data(), tree.size());
    // The string keeps its old, much greater length, so c_str() is used to stop at the terminator
    // of the new, short text.
    EXPECT_EQ(std::string(tree.c_str()),
              "[\n{\"id\":\"s1\",\"parent\":\"DEVICE\",\"contentType\":\"{99ED0160-17FF-4C44-9D98-1D7A6F941921}\","
              "\"format\":\"{30010000-AE6C-4804-98BA-C57B46965FE7}\",\"dataSize\":0}\n]");
    EXPECT_EQ(QelMtpSim_GetDeviceObjects("nope", tree.data(), tree.size()), 0u);
}

TEST_F(ContentTest, InjectedFaultsAnswerWithoutCarryingTheCallOut) {
    qeltest::LoadScenario(ManyChildren(1, ""));
    auto content = OpenContent(u"d");
    // Both faults are armed before the first call: one makes it succeed with a null id, the other
    // makes the second call fail with the disk-full code.
    qeltest::AddFault("IPortableDeviceContent::CreateObjectWithPropertiesOnly", 1, "null");
    qeltest::AddFault("IPortableDeviceContent::CreateObjectWithPropertiesOnly", 2, "0x80070070");
    std::u16string id = u"unset";
    EXPECT_EQ(CreateFolder(content.get(), u"s1", u"A", &id), S_OK);
    EXPECT_EQ(id, u"unset");  // null out-string, nothing created
    EXPECT_EQ(CreateFolder(content.get(), u"s1", u"B"), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    // Only c0 is listed: neither of the two calls made a folder, not even the one that answered
    // S_OK.
    EXPECT_EQ(Children(content.get(), u"s1").size(), 1u);
    qeltest::AddFault("IPortableDeviceProperties::GetValues", 1, "S_FALSE");
    ComPtr<IPortableDeviceValues> values;
    // Here the fault replaces the result alone, and the values are filled in as usual.
    EXPECT_EQ(GetValues(content.get(), u"c0", {WPD_OBJECT_NAME}, &values), S_FALSE);
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_NAME), u"c0");  // carried out all the same
}

}  // namespace
}  // namespace servicetest
