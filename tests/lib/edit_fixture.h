// Shared ground of the editing tests: a phone with a small tree (and a read-only twin), the
// call log as JSON, the simulated device's own view of an object, and the listing as a host
// reads it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "lib_fixture.h"

namespace edittest {

using nlohmann::json;

constexpr int32_t kSFalse = 1;
constexpr int32_t kUnexpected = int32_t(0x8000FFFFu);
constexpr int32_t kAccessDenied = int32_t(0x80070005u);
constexpr int32_t kOutOfMemory = int32_t(0x8007000Eu);
constexpr int32_t kDirNotEmpty = int32_t(0x80070091u);
constexpr int32_t kFileExists = int32_t(0x80070050u);
// What an earlier failed operation leaves behind when no clear came between.
constexpr int32_t kStale = int32_t(0x80070020u);
constexpr char16_t kStaleMessage[] =
    u"RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:Delete";

constexpr char kFolderGuid[] = "{27E2E392-A111-48E0-AB0C-E17705A05F85}";

// s1 holds: DCIM (f1, with Camera f2 inside), Empty (e1), a.txt (o1).
inline const char* const kScenario = R"({
  "devices": [
    {"pnpId": "phone", "friendlyName": "Phone", "manufacturer": "Qel", "description": "Test phone",
     "objects": [
       {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal"},
       {"id": "f1", "parent": "s1", "kind": "folder", "name": "DCIM", "originalFileName": "DCIM"},
       {"id": "f2", "parent": "f1", "kind": "folder", "name": "Camera", "originalFileName": "Camera"},
       {"id": "e1", "parent": "s1", "kind": "folder", "name": "Empty", "originalFileName": "Empty"},
       {"id": "o1", "parent": "s1", "kind": "file", "name": "a.txt", "originalFileName": "a.txt",
        "data": {"text": "hello"}}
     ]},
    {"pnpId": "locked", "friendlyName": "Locked", "access": "readonly",
     "objects": [
       {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal"},
       {"id": "e1", "parent": "s1", "kind": "folder", "name": "Empty", "originalFileName": "Empty"},
       {"id": "o1", "parent": "s1", "kind": "file", "name": "a.txt", "originalFileName": "a.txt",
        "data": {"text": "hello"}}
     ]}
  ]
})";

// The scenario loaded, the phone open, the record cleared and the log empty.
class EditFixture : public qeltest::LibFixture {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(kScenario));
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
        QelMtpSim_ClearCallLog();
    }
};

inline json Log() { return json::parse(qeltest::CallLog()); }

inline std::vector<json> Entries(const json& log, const std::string& call) {
    std::vector<json> out;
    for (const json& e : log)
        if (e.value("call", "") == call) out.push_back(e);
    return out;
}

// The calls in order, leaving out reference counting.
inline std::vector<std::string> CallNames(const json& log) {
    std::vector<std::string> out;
    for (const json& e : log) {
        std::string name = e.value("call", "");
        if (name.ends_with("::AddRef") || name.ends_with("::Release")) continue;
        out.push_back(name);
    }
    return out;
}

// "Kind#serial" of every Release, in order.
inline std::vector<std::string> Releases(const json& log) {
    std::vector<std::string> out;
    for (const json& e : log) {
        std::string name = e.value("call", "");
        if (name.ends_with("::Release"))
            out.push_back(name.substr(0, name.find("::")) + "#" + std::to_string(e.value("object", 0)));
    }
    return out;
}

inline std::string Serial(const json& entry) {
    std::string name = entry.value("call", "");
    return name.substr(0, name.find("::")) + "#" + std::to_string(entry.value("object", 0));
}

inline int32_t LoggedResult(const json& entry) {
    return int32_t(std::stoul(entry.at("result").get<std::string>(), nullptr, 16));
}

// The simulated device's own view: file name, else name ("" when there is no such object).
inline std::string ObjectName(const char* pnpId, const std::string& id) {
    char buffer[512] = {};
    if (QelMtpSim_GetObjectName(pnpId, id.c_str(), buffer, sizeof(buffer)) == 0) return "";
    return buffer;
}
inline bool ObjectExists(const char* pnpId, const std::string& id) {
    return QelMtpSim_GetObjectSize(pnpId, id.c_str()) >= 0;
}

// Leaves Error, kStale and kStaleMessage behind, as a failed removal does.
inline void LeaveStaleFailure() {
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceContent::Delete", 1, "0x80070020"));
    QelMtp_RemoveObject(u"o1");
    qeltest::Record r = qeltest::ReadStatus();
    ASSERT_EQ(r.code, QelMtpStatus_Error);
    ASSERT_EQ(r.hresult, kStale);
    ASSERT_EQ(r.message, kStaleMessage);
    QelMtpSim_ClearCallLog();
}

// One line of an object list file, as far as these tests read it.
struct Child {
    std::string id;
    std::string kind;  // "FOLDER" or "FILE"
    std::string name;
};

// The children of `parent` through QelMtp_GetObjects, as a host reads them. Leaves the record
// cleared and the call log empty.
inline std::vector<Child> ListChildren(const std::u16string& parent) {
    std::vector<Child> out;
    const std::string path = qeltest::TestPath("children.txt");
    QelMtp_ClearStatus();
    QelMtp_GetObjects(parent.c_str(), qeltest::Utf16(path).c_str());
    qeltest::Record r = qeltest::ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << qeltest::Utf8(r.message);
    std::string text = qeltest::ReadFile(path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(line.substr(from, tab - from));
        fields.push_back(line.substr(from));
        EXPECT_EQ(fields.size(), 8u) << line;
        if (fields.size() >= 3) out.push_back({fields[0], fields[1], fields[2]});
    }
    QelMtp_ClearStatus();
    QelMtpSim_ClearCallLog();
    return out;
}

inline const Child* FindByName(const std::vector<Child>& children, const std::string& name) {
    for (const Child& c : children)
        if (c.name == name) return &c;
    return nullptr;
}
// The answer points into the list: a temporary list would leave it dangling.
const Child* FindByName(std::vector<Child>&& children, const std::string& name) = delete;

inline bool HasName(const std::vector<Child>& children, const std::string& name) {
    return FindByName(children, name) != nullptr;
}

}  // namespace edittest
