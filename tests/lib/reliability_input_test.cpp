// Bad input from the host: null and empty strings for every string argument of every
// operation, paths into folders that do not exist, a list file path that is a folder, a local
// file that is not there (or goes away), and names and IDs that the device refuses. None may
// crash or leak; each ends with the outcome the operation gives for it. A null string that the
// library would read or hand to the runtime is that step's failure without the call; a null or
// empty string that only goes on to the service goes there, and the service's answer decides.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "lib_fixture.h"
#include "results.h"
#include "texts.h"

namespace {

using nlohmann::json;
using namespace qeltest;

const std::string kScenario = R"({"devices": [{"pnpId": "phone", "friendlyName": "Phone", "transferSize": 4096, "objects": [
    {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal"},
    {"id": "F", "parent": "s1", "kind": "folder", "name": "Docs"},
    {"id": "text", "parent": "s1", "kind": "file", "name": "text", "originalFileName": "text.txt",
     "persistentUniqueId": "uid-text", "data": {"text": "hello"}}]}]})";

std::string DeviceTree(const char* pnpId) {
    size_t need = QelMtpSim_GetDeviceObjects(pnpId, nullptr, 0);
    std::string text(need, '\0');
    QelMtpSim_GetDeviceObjects(pnpId, text.data(), text.size());
    text.resize(need ? need - 1 : 0);
    return text;
}

// One bad input: the operation, and what it must record.
struct Case {
    std::string name;
    std::function<void()> run;
    int32_t hresult;
    std::u16string message;
    // The service may take what the library passed on: then the operation succeeds and the
    // device shows it.
    uint32_t code = QelMtpStatus_Error;
};

class BadInput : public qeltest::LibFixture {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        qeltest::LoadScenario(kScenario);
        qeltest::OpenDevice(u"phone");
    }

    // Every case from a clean record; the sentinel file stays as it was, nothing leaks.
    void RunTable(const std::vector<Case>& cases, const char* pnpId = "phone") {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            qeltest::WriteFile(sentinel, "OLD");
            const std::string before = DeviceTree(pnpId);
            QelMtp_ClearStatus();
            c.run();
            Record r = ReadStatus();
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.hresult, c.hresult) << std::hex << uint32_t(r.hresult) << " " << Utf8(r.message);
            EXPECT_EQ(Utf8(r.message), Utf8(c.message));
            EXPECT_EQ(qeltest::ReadFile(sentinel), "OLD");
            if (c.code == QelMtpStatus_Error) {
                EXPECT_EQ(DeviceTree(pnpId), before);
            } else {
                EXPECT_NE(DeviceTree(pnpId), before);
            }
            // Nothing held but the open device.
            for (const char* counter : {"taskmem", "streams", "files", "allocations"})
                EXPECT_EQ(QelMtpSim_GetCounter(counter), 0) << counter;
        }
    }

    std::string sentinel = qeltest::TestPath("sentinel.txt");
    std::u16string sentinel16 = qeltest::Utf16(sentinel);
    std::u16string missingDir16 = qeltest::TestPath16("no-such-dir/file.txt");
    std::u16string dir16 = qeltest::Utf16(qeltest::TestDir());
};

TEST_F(BadInput, ListFilePaths) {
    const std::vector<Case> cases = {
        {"GetDevices null path", [] { QelMtp_GetDevices(nullptr); }, E_POINTER, texts::get_devices::kOpen},
        {"GetDevices empty path", [] { QelMtp_GetDevices(u""); }, 0, texts::get_devices::kOpen},
        {"GetDevices missing folder", [&] { QelMtp_GetDevices(missingDir16.c_str()); }, 0, texts::get_devices::kOpen},
        {"GetDevices path is a folder", [&] { QelMtp_GetDevices(dir16.c_str()); }, 0, texts::get_devices::kOpen},
        {"GetObjects null path", [] { QelMtp_GetObjects(u"s1", nullptr); }, E_POINTER, texts::get_objects::kOpen},
        {"GetObjects empty path", [] { QelMtp_GetObjects(u"s1", u""); }, 0, texts::get_objects::kOpen},
        {"GetObjects missing folder", [&] { QelMtp_GetObjects(u"s1", missingDir16.c_str()); }, 0,
         texts::get_objects::kOpen},
        {"GetObjects path is a folder", [&] { QelMtp_GetObjects(u"s1", dir16.c_str()); }, 0, texts::get_objects::kOpen},
    };
    RunTable(cases);
    EXPECT_TRUE(std::filesystem::is_directory(qeltest::TestDir()));
    EXPECT_FALSE(qeltest::FileExists(qeltest::TestPath("no-such-dir")));
}

TEST_F(BadInput, DeviceAndObjectIds) {
    // The list file must not be touched when the enumeration cannot start.
    const std::vector<Case> cases = {
        {"OpenDevice null ID", [] { QelMtp_OpenDevice(nullptr); }, E_POINTER, texts::open_device::kOpen},
        {"OpenDevice empty ID", [] { QelMtp_OpenDevice(u""); }, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
         texts::open_device::kOpen},
    };
    RunTable(cases);
    // A failed open leaves no device.
    QelMtp_ClearStatus();
    QelMtp_GetObjects(u"s1", sentinel16.c_str());
    EXPECT_EQ(ReadStatus().message, texts::get_objects::kNoDevice);
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    qeltest::OpenDevice(u"phone");

    const std::vector<Case> onDevice = {
        {"GetObjects null parent", [&] { QelMtp_GetObjects(nullptr, sentinel16.c_str()); }, E_POINTER,
         texts::get_objects::kEnumObjects},
        {"GetObjects empty parent", [&] { QelMtp_GetObjects(u"", sentinel16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::get_objects::kEnumObjects},
        {"GetObjects unknown parent", [&] { QelMtp_GetObjects(u"nope", sentinel16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::get_objects::kEnumObjects},
        {"DownloadFile null ID", [&] { QelMtp_DownloadFile(nullptr, sentinel16.c_str()); }, E_POINTER,
         texts::read_object_properties::kGetValues},
        {"DownloadFile empty ID", [&] { QelMtp_DownloadFile(u"", sentinel16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::read_object_properties::kGetValues},
        // The folder lacks a size, so the property read answered S_FALSE and stored it; the
        // refused stream's failure replaces that success code at the end.
        {"DownloadFile a folder", [&] { QelMtp_DownloadFile(u"F", sentinel16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), texts::download_file::kGetStream},
        {"RemoveObject null ID", [] { QelMtp_RemoveObject(nullptr); }, E_OUTOFMEMORY, texts::remove_object::kCopy},
        {"RemoveObject empty ID", [] { QelMtp_RemoveObject(u""); }, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
         texts::remove_object::kDelete},
        {"RemoveObject the storage", [] { QelMtp_RemoveObject(u"s1"); }, HRESULT_FROM_WIN32(ERROR_INVALID_OPERATION),
         texts::remove_object::kDelete},
        {"RenameObject null ID", [] { QelMtp_RenameObject(nullptr, u"x"); }, E_POINTER,
         texts::rename_object::kSetValues},
        {"RenameObject empty ID", [] { QelMtp_RenameObject(u"", u"x"); }, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
         texts::rename_object::kSetValues},
        {"CreateFolder null parent", [] { QelMtp_CreateFolder(nullptr, u"x"); }, E_POINTER,
         texts::folder_properties::kParentId},
        {"CreateFolder empty parent", [] { QelMtp_CreateFolder(u"", u"x"); }, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
         texts::create_folder::kCreate},
    };
    RunTable(onDevice);
}

TEST_F(BadInput, NamesAndLocalPaths) {
    const std::string local = qeltest::TestPath("local.bin");
    qeltest::WriteFile(local, "payload");
    const std::u16string local16 = qeltest::Utf16(local);
    const std::u16string gone16 = qeltest::TestPath16("gone.bin");
    const std::u16string longName(260, u'n');
    const std::vector<Case> cases = {
        {"DownloadFile null path", [] { QelMtp_DownloadFile(u"text", nullptr); }, E_POINTER,
         texts::download_file::kFile},
        {"DownloadFile empty path", [] { QelMtp_DownloadFile(u"text", u""); }, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
         texts::download_file::kFile},
        {"DownloadFile missing folder", [&] { QelMtp_DownloadFile(u"text", missingDir16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), texts::download_file::kFile},
        {"DownloadFile path is a folder", [&] { QelMtp_DownloadFile(u"text", dir16.c_str()); }, E_ACCESSDENIED,
         texts::download_file::kFile},
        {"UploadFile null local path", [] { QelMtp_UploadFile(u"s1", u"a.txt", nullptr); }, E_POINTER,
         texts::upload_file::kFile},
        {"UploadFile empty local path", [] { QelMtp_UploadFile(u"s1", u"a.txt", u""); },
         HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), texts::upload_file::kFile},
        {"UploadFile local file not there", [&] { QelMtp_UploadFile(u"s1", u"a.txt", gone16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), texts::upload_file::kFile},
        {"UploadFile missing folder", [&] { QelMtp_UploadFile(u"s1", u"a.txt", missingDir16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), texts::upload_file::kFile},
        {"UploadFile local path is a folder", [&] { QelMtp_UploadFile(u"s1", u"a.txt", dir16.c_str()); },
         E_ACCESSDENIED, texts::upload_file::kFile},
        {"UploadFile null name path", [&] { QelMtp_UploadFile(u"s1", nullptr, local16.c_str()); }, E_INVALIDARG,
         texts::content_properties::kSplitPath},
        {"UploadFile name part too long", [&] { QelMtp_UploadFile(u"s1", longName.c_str(), local16.c_str()); },
         E_INVALIDARG, texts::content_properties::kSplitPath},
        {"UploadFile null parent", [&] { QelMtp_UploadFile(nullptr, u"a.txt", local16.c_str()); }, E_POINTER,
         texts::content_properties::kParentId},
        {"UploadFile empty parent", [&] { QelMtp_UploadFile(u"", u"a.txt", local16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::upload_file::kCreate},
        // Two empty names: not refused by the library; this device takes them.
        {"UploadFile empty name path", [&] { QelMtp_UploadFile(u"s1", u"", local16.c_str()); }, 0, u"",
         QelMtpStatus_Success},
        {"UploadFile name path ending in a separator",
         [&] { QelMtp_UploadFile(u"s1", u"C:\\Data\\", local16.c_str()); }, 0, u"", QelMtpStatus_Success},
        {"CreateFolder null name", [] { QelMtp_CreateFolder(u"s1", nullptr); }, E_POINTER,
         texts::folder_properties::kName},
        {"CreateFolder empty name", [] { QelMtp_CreateFolder(u"s1", u""); }, 0, u"", QelMtpStatus_Success},
        {"RenameObject null name", [] { QelMtp_RenameObject(u"text", nullptr); }, E_POINTER,
         texts::name_properties::kFileName},
    };
    RunTable(cases);
    EXPECT_EQ(qeltest::ReadFile(local), "payload");
}

// What the tree device does with an empty new name is its own choice; the library passes it on.
TEST_F(BadInput, EmptyNewNameGoesToTheService) {
    QelMtp_RenameObject(u"text", u"");
    Record r = ReadStatus();
    json log = json::parse(qeltest::CallLog());
    bool sent = false;
    for (const json& e : log)
        if (e["call"] == "IPortableDeviceProperties::SetValues") {
            sent = true;
            EXPECT_EQ(e["args"]["objectId"], "text");
            EXPECT_EQ(e["args"]["values"][0]["value"], "");
        }
    EXPECT_TRUE(sent);
    if (r.code == QelMtpStatus_Success) {
        EXPECT_NE(DeviceTree("phone").find("\"id\":\"text\",\"parent\":\"s1\",\"name\":\"\""), std::string::npos);
    } else {
        EXPECT_EQ(r.code, QelMtpStatus_Error);
        EXPECT_EQ(r.message, texts::rename_object::kSetValues);
    }
}

// The folder-backed device: names and IDs that would leave its folder are refused by the
// device, and the library reports the refusal as the step's failure.
class BadInputFolder : public BadInput {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        if (IsSkipped()) return;  // ruled out in this build (tests/windows/windows_conditions.cpp)
        root = qeltest::TestPath("root");
        std::filesystem::create_directories(root + "/sub");
        qeltest::WriteFile(root + "/a.txt", "alpha");
        ASSERT_EQ(QelMtpSim_AttachFolder("folder", "Folder", root.c_str()), 0) << QelMtpSim_LastError();
        qeltest::OpenDevice(u"folder");
        // IDs are known once a listing has shown them.
        const std::string list = qeltest::TestPath("list.txt");
        QelMtp_GetObjects(u"s1", qeltest::Utf16(list).c_str());
        ASSERT_EQ(ReadStatus().code, QelMtpStatus_Success);
        const std::string text = qeltest::ReadFile(list);
        for (size_t at = 3; at < text.size();) {
            size_t end = text.find("\r\n", at);
            std::string line = text.substr(at, end - at);
            std::string id = line.substr(0, line.find('\t'));
            if (line.find("\ta.txt\t") != std::string::npos) fileId = qeltest::Utf16(id);
            if (line.find("\tsub\t") != std::string::npos) folderId = qeltest::Utf16(id);
            at = end + 2;
        }
        ASSERT_FALSE(fileId.empty());
        ASSERT_FALSE(folderId.empty());
    }
    std::string root;
    std::u16string fileId, folderId;
};

TEST_F(BadInputFolder, NamesAndIdsTheDeviceRefuses) {
    const std::string local = qeltest::TestPath("local.bin");
    qeltest::WriteFile(local, "payload");
    const std::u16string local16 = qeltest::Utf16(local);
    const std::vector<Case> cases = {
        {"CreateFolder ..", [] { QelMtp_CreateFolder(u"s1", u".."); }, HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
         texts::create_folder::kCreate},
        {"CreateFolder a/b", [] { QelMtp_CreateFolder(u"s1", u"a/b"); }, HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
         texts::create_folder::kCreate},
        {"CreateFolder a\\b", [] { QelMtp_CreateFolder(u"s1", u"a\\b"); }, HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
         texts::create_folder::kCreate},
        {"CreateFolder empty name", [] { QelMtp_CreateFolder(u"s1", u""); }, HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
         texts::create_folder::kCreate},
        {"RenameObject to ..", [&] { QelMtp_RenameObject(fileId.c_str(), u".."); }, 1,
         texts::rename_object::kSetValues},
        {"RenameObject to a/b", [&] { QelMtp_RenameObject(fileId.c_str(), u"a/b"); }, 1,
         texts::rename_object::kSetValues},
        {"UploadFile named ..", [&] { QelMtp_UploadFile(u"s1", u"..", local16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_INVALID_NAME), texts::upload_file::kCreate},
        {"DownloadFile a path for an ID", [&] { QelMtp_DownloadFile(u"../a.txt", sentinel16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::read_object_properties::kGetValues},
        {"RemoveObject a path for an ID", [] { QelMtp_RemoveObject(u"/etc/passwd"); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::remove_object::kDelete},
        {"GetObjects a path for a parent", [&] { QelMtp_GetObjects(u"..", sentinel16.c_str()); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::get_objects::kEnumObjects},
    };
    RunTable(cases, "folder");
    // Nothing outside the folder was made, and the folder holds what it held.
    EXPECT_FALSE(qeltest::FileExists(qeltest::TestDir() + "/b"));
    EXPECT_EQ(qeltest::ReadFile(root + "/a.txt"), "alpha");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/sub"));
}

// A file that goes away between the listing and the download: the device no longer knows the
// ID, and no local file is made.
TEST_F(BadInputFolder, DeviceFileThatVanished) {
    std::filesystem::remove(root + "/a.txt");
    const std::string target = qeltest::TestPath("target.bin");
    QelMtp_DownloadFile(fileId.c_str(), qeltest::Utf16(target).c_str());
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(r.message, texts::read_object_properties::kGetValues);
    EXPECT_FALSE(qeltest::FileExists(target));
    QelMtp_ClearStatus();
    QelMtp_RemoveObject(fileId.c_str());
    EXPECT_EQ(ReadStatus().hresult, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

// A local file that goes away while the upload reads it: the open stream still reads it (a
// POSIX file lives on while it is open; Windows refuses the delete instead), so the upload sends
// what the file held when it was opened.
TEST_F(BadInput, CrossThreadLocalFileRemovedDuringTheUploadIsSentWhole) {
    const std::string local = qeltest::TestPath("local.bin");
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    qeltest::WriteFile(local, bytes);
    ASSERT_EQ(QelMtpSim_SetStreamDelay(200), 0);
    std::thread remover([&] {
        // Once the copy has started.
        for (;;) {
            int32_t hr;
            uint64_t done, size;
            std::vector<QelMtpChar> message(QELMTP_MESSAGE_CAPACITY);
            QelMtp_GetStatus(&hr, &done, &size, message.data());
            if (done > 0) break;
            std::this_thread::yield();
        }
        std::filesystem::remove(local);
    });
    QelMtp_UploadFile(u"s1", u"up.bin", qeltest::Utf16(local).c_str());
    remover.join();
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.bytes, bytes.size());
    EXPECT_FALSE(qeltest::FileExists(local));
    EXPECT_NE(DeviceTree("phone").find("\"up.bin\""), std::string::npos);
}

}  // namespace
