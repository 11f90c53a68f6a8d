// Shared ground of the transfer tests: a phone whose streams move small chunks, generated
// data as the simulated device makes it, the call log as JSON, and the listing as a host reads
// it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "lib_fixture.h"

namespace transfertest {

using nlohmann::json;

// The phone's optimal transfer size: small, so that a few KiB already make several chunks.
constexpr uint32_t kChunk = 4096;

constexpr int32_t kAborted = -1;
constexpr int32_t kPointer = int32_t(0x80004003u);
constexpr int32_t kFail = int32_t(0x80004005u);
constexpr int32_t kUnexpected = int32_t(0x8000FFFFu);
constexpr int32_t kAccessDenied = int32_t(0x80070005u);
constexpr int32_t kOutOfMemory = int32_t(0x8007000Eu);
constexpr int32_t kInvalidArg = int32_t(0x80070057u);
constexpr int32_t kMediumFull = int32_t(0x80030070u);
constexpr int32_t kFileNotFound = int32_t(0x80070002u);
constexpr int32_t kPathNotFound = int32_t(0x80070003u);
constexpr int32_t kNotFound = int32_t(0x80070490u);
constexpr int32_t kNotSupported = int32_t(0x80070032u);
constexpr int32_t kInvalidData = int32_t(0x8007000Du);

constexpr char kDocumentGuid[] = "{680ADF52-950A-4041-9B41-65E393648155}";
constexpr char kTextFormatGuid[] = "{30040000-AE6C-4804-98BA-C57B46965FE7}";

// What an earlier failed operation leaves behind when no clear came between.
constexpr int32_t kStale = int32_t(0x80070020u);
constexpr char16_t kStaleMessage[] = u"GetObjects:IPortableDevice:Content";

// Byte i of generated data, as the simulated device generates it.
inline uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 0x9E3779B1ull) >> 24); }
inline std::string Pattern(uint64_t size, uint64_t from = 0) {
    std::string out(size, '\0');
    for (uint64_t i = 0; i < size; ++i) out[i] = static_cast<char>(PatternByte(from + i));
    return out;
}

// One device "phone" with storage s1 and these files, each with all seven properties (so that
// the property read answers S_OK): empty (0 bytes), text ("hello"),
// p1 (1 byte), pm (kChunk - 1), pc (kChunk), pp (kChunk + 1), p3 (3 * kChunk), big (1 GiB);
// a folder d1; and `extra` objects (a JSON list tail, starting with a comma). `deviceKeys` are
// more members of the device (a JSON member list ending with a comma).
inline std::string Scenario(uint32_t transferSize = kChunk, const std::string& extra = "",
                            const std::string& deviceKeys = "") {
    auto pattern = [](const char* id, uint64_t size) {
        return std::string(R"(,{"id": ")") + id + R"(", "parent": "s1", "kind": "file", "name": ")" + id +
               R"(", "originalFileName": ")" + id + R"(.bin", "persistentUniqueId": "uid-)" + id + R"(", "data": {"pattern": )" + std::to_string(size) + "}}";
    };
    return std::string(R"({"devices": [{"pnpId": "phone", "friendlyName": "Phone", )") + deviceKeys +
           R"( "transferSize": )" +
           std::to_string(transferSize) + R"(, "objects": [
        {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal"},
        {"id": "d1", "parent": "s1", "kind": "folder", "name": "Music", "originalFileName": "Music"},
        {"id": "empty", "parent": "s1", "kind": "file", "name": "empty", "originalFileName": "empty.txt",
         "persistentUniqueId": "uid-empty", "data": {"text": ""}},
        {"id": "text", "parent": "s1", "kind": "file", "name": "text", "originalFileName": "text.txt",
         "persistentUniqueId": "uid-text", "data": {"text": "hello"}})" +
           pattern("p1", 1) + pattern("pm", kChunk - 1) + pattern("pc", kChunk) + pattern("pp", kChunk + 1) +
           pattern("p3", 3 * kChunk) + pattern("big", 1ull << 30) + extra + "]}]}";
}

// A phone that keeps the bytes of an upload released without Commit or Revert, and refuses a
// Commit whose bytes differ from the announced size.
constexpr char kKeepPartialChecksSize[] = R"("abandoned": "keepPartial", "commitChecksSize": true,)";

// The scenario loaded, the phone open, the record cleared and the log on and empty.
class TransferFixture : public qeltest::LibFixture {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        // These tests read the log; a host that never asks for it does not pay for it.
        QelMtpSim_SetCallLog(1);
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(Scenario()));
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

inline bool Called(const json& log, const std::string& call) { return !Entries(log, call).empty(); }

inline std::string Serial(const json& entry) {
    std::string name = entry.value("call", "");
    return name.substr(0, name.find("::")) + "#" + std::to_string(entry.value("object", 0));
}

// "Kind#serial" of every Release, in order.
inline std::vector<std::string> Releases(const json& log) {
    std::vector<std::string> out;
    for (const json& e : log) {
        std::string name = e.value("call", "");
        if (name.ends_with("::Release")) out.push_back(Serial(e));
    }
    return out;
}

inline int32_t LoggedResult(const json& entry) {
    return int32_t(std::stoul(entry.at("result").get<std::string>(), nullptr, 16));
}

// The simulated device's own view of an object.
inline std::string ObjectName(const char* pnpId, const std::string& id) {
    char buffer[1024] = {};
    if (QelMtpSim_GetObjectName(pnpId, id.c_str(), buffer, sizeof(buffer)) == 0) return "";
    return buffer;
}

// Leaves Error, kStale and kStaleMessage behind, as a failed listing after a clear does.
inline void LeaveStaleFailure() {
    QelMtp_ClearStatus();
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDevice::Content", 1, "0x80070020"));
    QelMtp_GetObjects(u"s1", qeltest::TestPath16("stale.txt").c_str());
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
    uint64_t size = 0;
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
        if (fields.size() >= 8) out.push_back({fields[0], fields[1], fields[2], std::stoull(fields[7])});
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

}  // namespace transfertest
