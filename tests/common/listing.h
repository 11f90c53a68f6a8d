// What a host and the simulated device each say is on the device: the children of a folder as
// an object list file gives them, and the device's own view of one object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "lib_fixture.h"

namespace qeltest::listing {

// The lines of a list file after its byte-order mark, without their CR LF; fails the test on a
// bad frame (no mark, a line without CR LF).
inline std::vector<std::string> ListFileLines(const std::string& bytes) {
    static const std::string bom = "\xEF\xBB\xBF";
    std::vector<std::string> lines;
    EXPECT_EQ(bytes.compare(0, bom.size(), bom), 0) << "no byte-order mark";
    for (size_t at = bom.size(); at < bytes.size();) {
        const size_t end = bytes.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF";
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// A line's fields, split at every TAB.
inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    return fields;
}

// One line of an object list file, as far as the tests read it.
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
    const std::string path = TestPath("children.txt");
    QelMtp_ClearStatus();
    QelMtp_GetObjects(parent.c_str(), Utf16(path).c_str());
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    std::string text = ReadFile(path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        const std::vector<std::string> fields = Fields(line);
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

// The simulated device's own view: file name, else name ("" when there is no such object).
inline std::string ObjectName(const char* pnpId, const std::string& id) {
    char buffer[1024] = {};
    if (QelMtpSim_GetObjectName(pnpId, id.c_str(), buffer, sizeof(buffer)) == 0) return "";
    return buffer;
}
inline bool ObjectExists(const char* pnpId, const std::string& id) {
    return QelMtpSim_GetObjectSize(pnpId, id.c_str()) >= 0;
}

}  // namespace qeltest::listing
