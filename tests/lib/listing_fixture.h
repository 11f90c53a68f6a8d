// What the tests of both listings share: scenarios of a storage "S" with a folder "F" and
// children under it, the lines the object list file gives for them, the call log's counts,
// and the fixture that loads a scenario and lists.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "lib_fixture.h"
#include "results.h"

namespace qeltest::listing {

using nlohmann::json;

inline const std::string kBom = "\xEF\xBB\xBF";
inline const std::string kFolderType = "{27E2E392-A111-48E0-AB0C-E17705A05F85}";
inline const std::string kFunctionalType = "{99ED0160-17FF-4C44-9D98-1D7A6F941921}";
inline const std::string kDocumentType = "{680ADF52-950A-4041-9B41-65E393648155}";
inline const std::string kImageType = "{EF2107D5-A52A-4243-A26B-62D4176D7603}";
inline const std::string kTextFormat = "{30040000-AE6C-4804-98BA-C57B46965FE7}";
inline const std::string kPropertiesOnly = "{30010000-AE6C-4804-98BA-C57B46965FE7}";
inline const std::string kExif = "{38010000-AE6C-4804-98BA-C57B46965FE7}";

// A file with all seven properties, so that its GetValues answers S_OK.
inline json File(const std::string& id, const std::string& parent, uint64_t size = 7) {
    return {{"id", id},           {"parent", parent},
            {"kind", "file"},     {"name", "name-" + id},
            {"originalFileName", id + ".txt"}, {"persistentUniqueId", "puid-" + id},
            {"size", size}};
}
inline json Folder(const std::string& id, const std::string& parent) {
    return {{"id", id}, {"parent", parent}, {"kind", "folder"}, {"name", id}, {"persistentUniqueId", "puid-" + id}};
}
// The line of a File() child.
inline std::string FileLine(const std::string& id, const std::string& parent, uint64_t size = 7) {
    return id + "\tFILE\t" + id + ".txt\t" + parent + "\tpuid-" + id + "\t" + kDocumentType + "\t" + kTextFormat +
           "\t" + std::to_string(size) + "\r\n";
}
inline std::string Line(const std::vector<std::string>& columns) {
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) line += (i ? "\t" : "") + columns[i];
    return line + "\r\n";
}

// A storage "S" with a folder "F" under it; `children` go under "F".
inline json Scenario(const json& children, int batch = 0) {
    json objects = json::array();
    objects.push_back({{"id", "S"}, {"parent", "DEVICE"}, {"kind", "storage"}, {"name", "Internal storage"}});
    objects.push_back(Folder("F", "S"));
    for (const json& c : children) objects.push_back(c);
    json device = {{"pnpId", "dev1"}, {"friendlyName", "Phone"}, {"objects", objects}};
    if (batch) device["batch"] = batch;
    return {{"devices", json::array({device})}};
}
inline json Files(int count, const std::string& parent = "F") {
    json children = json::array();
    for (int i = 1; i <= count; ++i) children.push_back(File("c" + std::to_string(100 + i), parent));
    return children;
}
inline std::string FileLines(int from, int to, const std::string& parent = "F") {
    std::string lines;
    for (int i = from; i <= to; ++i) lines += FileLine("c" + std::to_string(100 + i), parent);
    return lines;
}

inline json ParsedLog() { return json::parse(CallLog()); }
inline size_t CountCalls(const json& log, const std::string& name) {
    size_t n = 0;
    for (const json& e : log)
        if (e["call"] == name) ++n;
    return n;
}
inline std::string Hex(int32_t hr) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
    return text;
}

class ListingTest : public qeltest::LibFixture {
protected:
    // Loads the scenario, opens its device and starts the log afresh, so that faults and the
    // log count from the listing.
    void Load(const json& scenario) {
        qeltest::LoadScenario(scenario.dump());
        qeltest::OpenDevice(u"dev1");
        QelMtpSim_ClearCallLog();
    }
    // Lists `parent` into list.txt and gives the file's bytes ("<none>" when it does not exist).
    std::string List(const std::u16string& parent) {
        QelMtp_GetObjects(U(parent), U(TestPath16("list.txt")));
        return FileExists(TestPath("list.txt")) ? ReadFile(TestPath("list.txt")) : "<none>";
    }
    // The same into the detail list file details.txt.
    std::string Details(const std::u16string& parent) {
        QelMtp_GetObjectDetails(U(parent), U(TestPath16("details.txt")));
        return FileExists(TestPath("details.txt")) ? ReadFile(TestPath("details.txt")) : "<none>";
    }
};

// A text as its UTF-16 code units, lone surrogates included.
inline json Units(const std::u16string& s) {
    json units = json::array();
    for (char16_t c : s) units.push_back(static_cast<int>(c));
    return {{"utf16", units}};
}

}  // namespace qeltest::listing
