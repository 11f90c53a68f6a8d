// QelMtp_RemoveObject as a host drives it: the one-element collection and the options that
// reach Delete, only S_OK as success, the ID copy and its clearing, and the HRESULT field
// always replaced.
#include <gtest/gtest.h>

#include "edit_fixture.h"
#include "step_table.h"
#include "texts.h"

namespace {

using namespace edittest;
using namespace qeltest;
namespace msg = qeltest::texts::remove_object;

// SetUp empties the call log after the phone is open, so the log a test reads begins with the
// removal itself and whole call sequences can be compared.
class EditRemoveObject : public EditFixture {};

// Removes the empty folder e1 and follows it through the call order, the arguments of Delete and
// the releases, down to what the device and the library's own listing show afterwards.
TEST_F(EditRemoveObject, DeletesOneObjectWithoutRecursionAndTheListingNoLongerShowsIt) {
    QelMtp_RemoveObject(u"e1");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, u"");

    // Taken before ListChildren, so that the log holds the removal's calls and none of the
    // listing's. CallNames leaves the releases out, which is why they are looked at separately
    // below.
    json log = Log();
    EXPECT_EQ(CallNames(log), (std::vector<std::string>{
                                  "IPortableDevice::Content",
                                  "CoCreateInstance:CLSID_PortableDevicePropVariantCollection",
                                  "CoTaskMemAlloc",
                                  "IPortableDevicePropVariantCollection::Add",
                                  "IPortableDeviceContent::Delete",
                                  "PropVariantClear",
                              }));
    auto alloc = Entries(log, "CoTaskMemAlloc");
    ASSERT_EQ(alloc.size(), 1u);
    EXPECT_EQ(alloc[0]["args"].begin().value(), 6);  // "e1" and its terminator, two bytes each
    auto deletes = Entries(log, "IPortableDeviceContent::Delete");
    ASSERT_EQ(deletes.size(), 1u);
    // 0 is PORTABLE_DEVICE_DELETE_NO_RECURSION: with it a folder that still has children is
    // refused, as the f1 test shows.
    EXPECT_EQ(deletes[0]["args"]["options"], 0);
    EXPECT_EQ(deletes[0]["args"]["ids"], json::array({"e1"}));
    EXPECT_FALSE(deletes[0]["args"].contains("results"));  // logged only when asked for

    // The ID copy is cleared, then the collection goes, then the content service.
    auto adds = Entries(log, "IPortableDevicePropVariantCollection::Add");
    // The size is unsigned, so with fewer than three entries the index log.size() - 3 would wrap
    // round. The assertion ends the test first.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3]["call"], "PropVariantClear");
    // Serial ties an entry to the object it was called on: the collection released here must be
    // the very one that took the ID, and the service released last the very one that ran Delete.
    EXPECT_EQ(Serial(log[log.size() - 2]), Serial(adds[0]));
    EXPECT_EQ(Serial(log.back()), Serial(deletes[0]));
    EXPECT_EQ(log.back()["call"], "IPortableDeviceContent::Release");

    EXPECT_FALSE(ObjectExists("phone", "e1"));
    std::vector<Child> children = ListChildren(u"s1");
    EXPECT_EQ(FindByName(children, "Empty"), nullptr);
    // Of the three children of s1, DCIM and a.txt are left.
    EXPECT_EQ(children.size(), 2u);
}

// No fault is set here: the simulated device refuses by itself, because f1 still holds f2 and the
// options ask for no recursion. Folder and child must both survive.
TEST_F(EditRemoveObject, FolderWithChildrenStays) {
    QelMtp_RemoveObject(u"f1");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY));
    EXPECT_EQ(r.message, msg::kDelete);
    EXPECT_TRUE(ObjectExists("phone", "f1"));
    EXPECT_TRUE(ObjectExists("phone", "f2"));
    EXPECT_TRUE(HasName(ListChildren(u"s1"), "DCIM"));
}

// S_FALSE is 1, so a plain SUCCEEDED test would take it for success. It has a text of its own,
// kNotOk, while a negative result of Delete gets kDelete.
TEST_F(EditRemoveObject, NotWhollyCarriedOutIsAnErrorWithThatCode) {
    ASSERT_NO_FATAL_FAILURE(AddFault("IPortableDeviceContent::Delete", 1, "S_FALSE"));
    QelMtp_RemoveObject(u"o1");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, S_FALSE);
    EXPECT_EQ(r.message, msg::kNotOk);
}

// A null ID fails at the copy step and is recorded as E_OUTOFMEMORY although no memory was ever
// asked for. Nothing is added to the collection, and Delete is not reached.
TEST_F(EditRemoveObject, NullIdIsOutOfMemoryWithoutDelete) {
    QelMtp_RemoveObject(nullptr);
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_OUTOFMEMORY);
    EXPECT_EQ(r.message, msg::kCopy);
    json log = Log();
    EXPECT_TRUE(Entries(log, "CoTaskMemAlloc").empty());
    EXPECT_TRUE(Entries(log, "IPortableDevicePropVariantCollection::Add").empty());
    EXPECT_TRUE(Entries(log, "IPortableDeviceContent::Delete").empty());
    // Set up, so cleared, even with nothing in it.
    EXPECT_EQ(Entries(log, "PropVariantClear").size(), 1u);
}

// An empty ID is not turned away by the library. The copy is just the terminator, two bytes, and
// the collection carries one empty string.
TEST_F(EditRemoveObject, EmptyIdGoesToTheDeviceWhichDecides) {
    QelMtp_RemoveObject(u"");
    Record r = ReadStatus();
    json log = Log();
    auto alloc = Entries(log, "CoTaskMemAlloc");
    ASSERT_EQ(alloc.size(), 1u);
    EXPECT_EQ(alloc[0]["args"].begin().value(), 2);
    auto deletes = Entries(log, "IPortableDeviceContent::Delete");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["args"]["ids"], json::array({""}));
    // The device's answer is read from the log, not fixed here, and the record is checked against
    // it: 0 gives Success and no text, 1 gives Error and kNotOk, a negative value gives Error and
    // kDelete.
    int32_t answer = LoggedResult(deletes[0]);
    EXPECT_EQ(r.hresult, answer);
    EXPECT_EQ(r.code, answer == 0 ? QelMtpStatus_Success : QelMtpStatus_Error);
    EXPECT_EQ(r.message, answer < 0 ? msg::kDelete : answer > 0 ? msg::kNotOk : u"");
}

// Each case makes one step of the removal fail and names the HRESULT and text the record must then
// hold.
class EditRemoveFault : public EditFixture, public ::testing::WithParamInterface<StepFault> {};

TEST_P(EditRemoveFault, RecordsTheStepsMessageAndResult) {
    const StepFault& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ExpectStepFails(c, [] { QelMtp_RemoveObject(u"o1"); }));

    json log = Log();
    // Just the case that fails Delete itself may have it in the log. Every earlier failure has to
    // stop before it.
    if (c.message != msg::kDelete) {
        EXPECT_TRUE(Entries(log, "IPortableDeviceContent::Delete").empty());
    }
    // Once the variant was set up it is cleared, whatever came after.
    bool setUp = !Entries(log, "CoTaskMemAlloc").empty();
    // A logged allocation serves as the sign that the variant exists. This holds because the ID is
    // not null here; a null ID is cleared without any allocation. So TaskMemory, Add and Delete
    // expect one clear, the four cases before them none.
    EXPECT_EQ(Entries(log, "PropVariantClear").size(), setUp ? 1u : 0u);
    EXPECT_TRUE(ObjectExists("phone", "o1"));
}

// The rows follow the order of the steps. In the "null" rows the call succeeds but hands back no
// object: Content then counts as E_UNEXPECTED, while the collection keeps 0 and has its own text.
// Add records its HRESULT but no text, so the message stays empty here.
INSTANTIATE_TEST_SUITE_P(
    EachStep, EditRemoveFault,
    ::testing::Values(StepFault{"Content", "IPortableDevice::Content", 1, "0x802A0002", E_WPD_DEVICE_NOT_OPEN,
                                msg::kContent},
                      StepFault{"ContentNull", "IPortableDevice::Content", 1, "null", E_UNEXPECTED, msg::kContent},
                      StepFault{"Collection", "CoCreateInstance:CLSID_PortableDevicePropVariantCollection", 1,
                                "0x80040154", REGDB_E_CLASSNOTREG, msg::kCollection},
                      StepFault{"CollectionNull", "CoCreateInstance:CLSID_PortableDevicePropVariantCollection", 1,
                                "null", 0, msg::kCollectionNull},
                      StepFault{"TaskMemory", "CoTaskMemAlloc", 1, "fail", E_OUTOFMEMORY, msg::kCopy},
                      StepFault{"Add", "IPortableDevicePropVariantCollection::Add", 1, "0x80070057", E_INVALIDARG, u""},
                      StepFault{"Delete", "IPortableDeviceContent::Delete", 1, "0x8007001F",
                                HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), msg::kDelete}),
    [](const auto& info) { return std::string(info.param.name); });

// Removal never keeps an HRESULT that an earlier operation left, also not on success.
class EditRemoveAfterFailure : public EditFixture, public ::testing::WithParamInterface<AfterFailure> {};

// The failure left behind comes from a removal of o1 that failed at Delete, so o1 is still there
// for the second removal to act on.
TEST_P(EditRemoveAfterFailure, AlwaysReplacesTheHresult) {
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    ExpectAfterFailure(GetParam(), [] { QelMtp_RemoveObject(u"o1"); });
}

// Even NoDevice, which has no result to report, sets the HRESULT to 0. The message is not always
// replaced: Add and Success write none, so kStaleMessage is still there after them.
INSTANTIATE_TEST_SUITE_P(
    Steps, EditRemoveAfterFailure,
    ::testing::Values(AfterFailure{"NoDevice", nullptr, 0, nullptr, true, QelMtpStatus_Error, 0, msg::kNoDevice},
                      AfterFailure{"Content", "IPortableDevice::Content", 1, "0x80004005", false, QelMtpStatus_Error,
                                   E_FAIL, msg::kContent},
                      AfterFailure{"CollectionNull", "CoCreateInstance:CLSID_PortableDevicePropVariantCollection", 1,
                                   "null", false, QelMtpStatus_Error, 0, msg::kCollectionNull},
                      AfterFailure{"Add", "IPortableDevicePropVariantCollection::Add", 1, "0x80070057", false,
                                   QelMtpStatus_Error, E_INVALIDARG, kStaleMessage},
                      AfterFailure{"Success", nullptr, 0, nullptr, false, QelMtpStatus_Success, 0, kStaleMessage}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
