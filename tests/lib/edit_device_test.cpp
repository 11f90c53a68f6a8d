// The editing operations against devices that answer for themselves: a read-only device that
// refuses every edit, and a folder-backed device whose edits are real directory entries.
#include <gtest/gtest.h>

#include <filesystem>

#include "edit_fixture.h"
#include "texts.h"

namespace {

using namespace edittest;
using namespace qeltest;
namespace fs = std::filesystem;

struct RefusedEdit {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*run)();
    std::u16string message;
};
void PrintTo(const RefusedEdit& c, std::ostream* os) { *os << c.name; }

class EditReadOnlyDevice : public qeltest::LibFixture, public ::testing::WithParamInterface<RefusedEdit> {
protected:
    // The scenario has to be loaded before its device can be opened. The open is expected to end
    // in a warning, not a success, and a fatal failure in either step ends the setup.
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(kScenario));
        // Refused read/write access, the device opens for reading only.
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"locked", QelMtpStatus_Warning));
    }
};

TEST_P(EditReadOnlyDevice, RefusesTheEditWithAccessDenied) {
    const RefusedEdit& c = GetParam();
    c.run();
    // Read straight after the edit, so that the record is the one the edit left.
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_ACCESSDENIED);
    EXPECT_EQ(r.message, c.message);

    // Every case checks the traces of all three edits: o1 keeps its name, e1 still exists, and s1
    // holds its two children with no "New" among them. A refused edit must therefore not have
    // caused another change either.
    EXPECT_EQ(ObjectName("locked", "o1"), "a.txt");
    EXPECT_TRUE(ObjectExists("locked", "e1"));
    std::vector<Child> children = ListChildren(u"s1");
    EXPECT_EQ(children.size(), 2u);
    EXPECT_EQ(FindByName(children, "New"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachEdit, EditReadOnlyDevice,
                         ::testing::Values(RefusedEdit{"CreateFolder", [] { QelMtp_CreateFolder(u"s1", u"New"); },
                                                       texts::create_folder::kCreate},
                                           RefusedEdit{"RenameObject", [] { QelMtp_RenameObject(u"o1", u"New"); },
                                                       texts::rename_object::kSetValues},
                                           RefusedEdit{"RemoveObject", [] { QelMtp_RemoveObject(u"e1"); },
                                                       texts::remove_object::kDelete}),
                         [](const auto& info) { return std::string(info.param.name); });

class EditFolderDevice : public qeltest::LibFixture {
protected:
    // Lays out a real directory, attaches it as a device and opens it. A skip in the base setup
    // only returns from that function, so it has to be tested here before going on. The file
    // inside "full" makes that folder non-empty, which the refusal test depends on. The single
    // storage found becomes the parent for the edits.
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        if (IsSkipped()) return;  // ruled out in this build (tests/windows/windows_conditions.cpp)
        root_ = fs::path(qeltest::TestDir()) / "root";
        fs::create_directories(root_ / "full");
        qeltest::WriteFile((root_ / "full" / "inside.txt").string(), "x");
        qeltest::WriteFile((root_ / "notes.txt").string(), "some notes");
        ASSERT_EQ(QelMtpSim_AttachFolder("folder", "Folder", root_.string().c_str()), 0) << QelMtpSim_LastError();
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"folder"));
        std::vector<Child> storages = ListChildren(u"DEVICE");
        ASSERT_EQ(storages.size(), 1u);
        storage_ = Utf16(storages[0].id);
    }

    // Runs an edit and expects the given code and HRESULT.
    static void Expect(uint32_t code, int32_t hresult) {
        Record r = ReadStatus();
        EXPECT_EQ(r.code, code) << Utf8(r.message);
        EXPECT_EQ(uint32_t(r.hresult), uint32_t(hresult)) << Utf8(r.message);
        // Clearing gives the next edit an empty record. Otherwise an earlier HRESULT or message
        // could survive into it and be taken for its own.
        QelMtp_ClearStatus();
    }

    // Lists the storage anew on each call, so it sees the latest edits. An unknown name gives an
    // empty string, which callers rule out before they use the ID. The ID is copied out because
    // the child found belongs to the local list.
    std::u16string IdOf(const std::string& name) {
        std::vector<Child> children = ListChildren(storage_);
        const Child* c = FindByName(children, name);
        return c ? Utf16(c->id) : std::u16string();
    }

    fs::path root_;
    std::u16string storage_;
};

TEST_F(EditFolderDevice, CreatesRenamesAndRemovesRealEntries) {
    QelMtp_CreateFolder(storage_.c_str(), u"Made");
    Expect(QelMtpStatus_Success, 0);
    EXPECT_TRUE(fs::is_directory(root_ / "Made"));
    // Creating a folder does not report its ID, so it is looked up by name.
    std::u16string made = IdOf("Made");
    ASSERT_FALSE(made.empty());

    QelMtp_RenameObject(made.c_str(), u"Renamed \u00e9");
    Expect(QelMtpStatus_Success, 0);
    EXPECT_FALSE(fs::exists(root_ / "Made"));
    EXPECT_TRUE(fs::is_directory(root_ / "Renamed \xC3\xA9"));
    // The ID stays the same across a rename, which is why made and notes can still be used for the
    // removals below.
    EXPECT_EQ(IdOf("Renamed \xC3\xA9"), made);

    std::u16string notes = IdOf("notes.txt");
    ASSERT_FALSE(notes.empty());
    QelMtp_RenameObject(notes.c_str(), u"kept.txt");
    Expect(QelMtpStatus_Success, 0);
    EXPECT_EQ(qeltest::ReadFile((root_ / "kept.txt").string()), "some notes");

    QelMtp_RemoveObject(made.c_str());
    Expect(QelMtpStatus_Success, 0);
    EXPECT_FALSE(fs::exists(root_ / "Renamed \xC3\xA9"));
    QelMtp_RemoveObject(notes.c_str());
    Expect(QelMtpStatus_Success, 0);
    EXPECT_FALSE(fs::exists(root_ / "kept.txt"));

    // Only "full" from the setup remains, so the removals took nothing else with them.
    std::vector<Child> left = ListChildren(storage_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "full");
}

TEST_F(EditFolderDevice, RefusesWhatTheDirectoryCannotTake) {
    std::u16string full = IdOf("full");
    ASSERT_FALSE(full.empty());
    QelMtp_RemoveObject(full.c_str());
    // The Win32 code is wrapped as an HRESULT: 145 is 0x91, giving 0x80070091.
    Expect(QelMtpStatus_Error, HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(fs::exists(root_ / "full" / "inside.txt"));

    // A name the directory already holds, and names that would leave it.
    // The device reports the refused name per property: a partial write.
    QelMtp_RenameObject(full.c_str(), u"notes.txt");
    // S_FALSE is 1, a success value by its sign, yet the status code is an error. A caller has to
    // go by the code, not by the sign of the HRESULT.
    Expect(QelMtpStatus_Error, S_FALSE);
    EXPECT_TRUE(fs::is_directory(root_ / "full"));
    EXPECT_EQ(qeltest::ReadFile((root_ / "notes.txt").string()), "some notes");
    // In turn the parent directory, a path with a separator, and no name at all. Each must give
    // the same invalid-name error, and Expect clears the record between rounds.
    for (const char16_t* bad : {u"..", u"a/b", u""}) {
        QelMtp_CreateFolder(storage_.c_str(), bad);
        Expect(QelMtpStatus_Error, HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
    }
    // Still just "full" and "notes.txt": none of the refused names left an entry.
    EXPECT_EQ(ListChildren(storage_).size(), 2u);
    EXPECT_FALSE(fs::exists(root_.parent_path() / "b"));
}

}  // namespace
