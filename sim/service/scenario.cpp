// The scenario reader: JSON text in, devices with their object trees and faults out. Every
// refusal names the JSON path of the value at fault, and nothing of the running world changes
// until the whole scenario has been read.
#include "scenario.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "../core/calls.h"
#include "../core/text.h"
#include "../core/world.h"
#include "tree_store.h"

namespace sim::service {
namespace {

using Json = nlohmann::json;

// Carries the reason from any depth of the readers up to ParseScenario, which catches it. It does
// not derive from a standard exception, so the handler for Json::exception does not see it and
// needs one of its own beside it.
struct Refusal {
    std::string text;
};
// Being noreturn, it can end a function that returns a value, as in Text or ReadAccess, without a
// dummy return after it.
[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw Refusal{path + ": " + what}; }

// Turns UTF-16 text into a quoted JSON string for use inside a refusal.
std::string Quote(const std::u16string& text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

// Every object of the format names its keys; anything else is a typo that must not pass.
void CheckKeys(const Json& object, const std::string& path, std::initializer_list<const char*> allowed) {
    // A "comment" key is let through in every object checked here. Objects that must have exactly
    // one member, the data forms and {"utf16": ...}, are not checked here, so a comment inside
    // them is refused.
    for (const auto& item : object.items()) {
        bool known = item.key() == "comment";
        for (const char* name : allowed) known = known || item.key() == name;
        if (!known) Fail(path, "unknown key \"" + item.key() + "\"");
    }
}

// Object and Array hand back the reference they were given, so the check can stand inside an
// expression. The result lives only as long as the JSON value does.
const Json& Object(const Json& value, const std::string& path) {
    if (!value.is_object()) Fail(path, "expected an object");
    return value;
}

const Json& Array(const Json& value, const std::string& path) {
    if (!value.is_array()) Fail(path, "expected an array");
    return value;
}

// Returns the raw UTF-8 and lets NUL through; the ban on NUL belongs to Text.
std::string String(const Json& value, const std::string& path) {
    if (!value.is_string()) Fail(path, "expected a string");
    return value.get<std::string>();
}

uint64_t Unsigned(const Json& value, const std::string& path, uint64_t max) {
    // The parser stores a non-negative literal as unsigned, and the second test covers a signed
    // value that is not negative. 5 passes; -1 and 5.0 do not, since 5.0 is held as a
    // floating-point number.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0))
        Fail(path, "expected a non-negative integer");
    uint64_t n = value.get<uint64_t>();
    // Callers that cast the result to uint32_t pass UINT32_MAX as max, so the cast cannot cut
    // anything off.
    if (n > max) Fail(path, "must be at most " + std::to_string(max));
    return n;
}

// A text: a JSON string, or {"utf16": [code units]} for what JSON strings cannot hold.
std::u16string Text(const Json& value, const std::string& path) {
    std::u16string out;
    if (value.is_string()) {
        const std::string& utf8 = value.get_ref<const std::string&>();
        // Must come before the conversion: that reads a C string, which ends at the first NUL, so
        // the rest of the text would be lost without an error.
        if (utf8.find('\0') != std::string::npos) Fail(path, "a text cannot hold NUL");
        if (!Utf16FromWtf8(utf8.c_str(), &out)) Fail(path, "invalid UTF-8");
        return out;
    }
    // Exactly one member is required, so an object with a further key falls through to the refusal
    // at the end.
    if (value.is_object() && value.size() == 1 && value.contains("utf16")) {
        const Json& units = Array(value["utf16"], path + ".utf16");
        for (size_t i = 0; i < units.size(); ++i) {
            std::string at = path + ".utf16[" + std::to_string(i) + "]";
            // Only the range is checked, not the pairing, so a lone surrogate such as 0xD800 is
            // accepted. That is what this form is for.
            uint64_t unit = Unsigned(units[i], at, 0xFFFF);
            if (unit == 0) Fail(at, "a text cannot hold NUL");
            out.push_back(static_cast<char16_t>(unit));
        }
        return out;
    }
    Fail(path, "expected a string or {\"utf16\": [code units]}");
}

std::optional<std::u16string> OptionalText(const Json& object, const char* key, const std::string& path) {
    // A missing key and an empty text are different: the first gives nullopt, "" gives a text of
    // length 0, and null is refused by Text. The test is also needed because operator[] on a const
    // object must not be given a key it lacks.
    if (!object.contains(key)) return std::nullopt;
    return Text(object[key], path + "." + key);
}

// Maps a name of the SDK to its constant; the table holds addresses, not copies.
struct NamedGuid {
    const char* name;
    const GUID* guid;
};

// Tries the known names first, matched exactly and with case, and then the braced form, whose hex
// digits may be in either case.
GUID ParseGuid(const Json& value, const std::string& path) {
    static const NamedGuid kNames[] = {
        {"WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT", &WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT},
        {"WPD_CONTENT_TYPE_FOLDER", &WPD_CONTENT_TYPE_FOLDER},
        {"WPD_CONTENT_TYPE_DOCUMENT", &WPD_CONTENT_TYPE_DOCUMENT},
        {"WPD_CONTENT_TYPE_IMAGE", &WPD_CONTENT_TYPE_IMAGE},
        {"WPD_CONTENT_TYPE_AUDIO", &WPD_CONTENT_TYPE_AUDIO},
        {"WPD_OBJECT_FORMAT_TEXT", &WPD_OBJECT_FORMAT_TEXT},
        {"WPD_OBJECT_FORMAT_EXIF", &WPD_OBJECT_FORMAT_EXIF},
        {"WPD_OBJECT_FORMAT_MP3", &WPD_OBJECT_FORMAT_MP3},
        {"WPD_OBJECT_FORMAT_PROPERTIES_ONLY", &WPD_OBJECT_FORMAT_PROPERTIES_ONLY},
        {"GUID_NULL", &GUID_NULL},
    };
    std::string text = String(value, path);
    for (const NamedGuid& named : kNames)
        if (text == named.name) return *named.guid;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    static const char kShape[] = "{00000000-0000-0000-0000-000000000000}";
    // The shape is 38 characters, and sizeof counts the closing NUL too. A text of another length
    // never enters the loop, which keeps both indexes in range. A '0' in the shape stands for any
    // hex digit; braces and hyphens must match as they are.
    bool ok = text.size() == sizeof kShape - 1;
    std::string hex;
    for (size_t i = 0; ok && i < text.size(); ++i) {
        if (kShape[i] == '0') {
            ok = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
            hex += text[i];
        } else {
            ok = text[i] == kShape[i];
        }
    }
    // Must stay ahead of the conversions: after a mismatch hex holds fewer than 32 digits, and
    // substr or stoul could throw.
    if (!ok) Fail(path, "expected a GUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} or a known SDK name");
    GUID guid{};
    // The 32 digits split as 8, 4, 4 and eight pairs. For {00112233-4455-6677-8899-AABBCCDDEEFF},
    // Data1 is 0x00112233, Data2 0x4455, Data3 0x6677, and Data4 holds 0x88, 0x99, 0xAA and so on
    // in the order written; i = 1 reads the pair at offset 18.
    guid.Data1 = static_cast<uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
    guid.Data2 = static_cast<uint16_t>(std::stoul(hex.substr(8, 4), nullptr, 16));
    guid.Data3 = static_cast<uint16_t>(std::stoul(hex.substr(12, 4), nullptr, 16));
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(std::stoul(hex.substr(16 + 2 * i, 2), nullptr, 16));
    return guid;
}

// Decodes the standard alphabet, with or without padding: "TQ==" and "TQ" both give the one byte
// 'M'. White space and line breaks are not skipped but refused as invalid characters.
std::vector<uint8_t> Base64(const std::string& text, const std::string& path) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Marks where the characters end and the padding starts. At most two '=' are taken off; a
    // third stays in the text and is refused by the loop as an invalid character.
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
    // Padding may be left out, but where it is present it has to fill the last group of four:
    // "TQ=" is refused.
    if (text.size() % 4 != 0 && end != text.size()) Fail(path, "invalid base64 padding");
    // One character left over carries six bits, too few for a byte.
    if ((end % 4) == 1) Fail(path, "invalid base64 length");
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < end; ++i) {
        int v = value(text[i]);
        if (v < 0) Fail(path, "invalid base64 character at offset " + std::to_string(i));
        // Each character adds six bits at the low end, so four of them make 24 bits, or three
        // bytes. "TWFu" is 19, 22, 5, 46 and comes out as "Man".
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two characters left are 12 bits, of which the low four are dropped: "TQ" is 19 and 16,
    // together 1232, and 1232 >> 4 is 77, 'M'. The dropped bits are not checked, so "TR" decodes
    // to the same byte.
    if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
    // Three characters left are 18 bits, of which the low two are dropped: "TWE" gives 79236,
    // hence 77 and 97, "Ma".
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

// The data forms; the object's length when it has one.
uint64_t ReadData(const Json& value, const std::string& path, const std::string& baseDir, DataSpec* data) {
    // Fills data and returns its length in bytes, which ReadObject takes as the object's size
    // unless the scenario states another one.
    Object(value, path);
    // Also guarantees that begin() below points at a member.
    if (value.size() != 1) Fail(path, "expected exactly one of text, base64, pattern or file");
    auto item = value.begin();  // an object iterator knows its key
    std::string at = path + "." + item.key();
    if (item.key() == "text") {
        // A plain string is taken as its UTF-8 bytes without going through Text, so file contents
        // may hold NUL. The utf16 form does go through Text and cannot. The length counts bytes,
        // not characters: "é" is 2.
        std::string bytes = item.value().is_string() ? item.value().get<std::string>() : Wtf8FromUtf16(Text(item.value(), at));
        data->kind = DataSpec::Kind::Bytes;
        data->bytes = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
        return bytes.size();
    }
    if (item.key() == "base64") {
        data->kind = DataSpec::Kind::Bytes;
        data->bytes = std::make_shared<const std::vector<uint8_t>>(Base64(String(item.value(), at), at));
        return data->bytes->size();
    }
    if (item.key() == "pattern") {
        data->kind = DataSpec::Kind::Pattern;
        // Only the length is kept and no bytes are produced here, so a very large file costs the
        // reader no memory.
        data->patternLength = Unsigned(item.value(), at, UINT64_MAX);
        return data->patternLength;
    }
    if (item.key() == "file") {
        std::string file = String(item.value(), at);
        if (file.empty()) Fail(at, "empty path");
        // A relative path is joined to baseDir: "a.jpg" with "/data" becomes "/data/a.jpg". Only
        // when baseDir is empty does the working directory take its place. An absolute path is
        // used as written.
        if (file[0] != '/') {
            std::string base = baseDir;
            if (base.empty()) {
                base = HostWorkingDirectory();
                if (base.empty()) Fail(at, "cannot read the working directory");
            }
            file = base + "/" + file;
        }
        struct stat st;
        // stat follows symbolic links, so a link to a regular file passes and a directory is
        // refused just below.
        if (::stat(file.c_str(), &st) != 0) Fail(at, "cannot read \"" + file + "\": " + std::strerror(errno));
        if ((st.st_mode & S_IFMT) != S_IFREG) Fail(at, "\"" + file + "\" is not a regular file");
        data->kind = DataSpec::Kind::HostFile;
        data->path = file;
        // The size is the one the file has now. The contents are not read here; only the path is
        // kept.
        return static_cast<uint64_t>(st.st_size);
    }
    Fail(at, "unknown data form (expected text, base64, pattern or file)");
}

// Drops properties by their SDK names. Only props is changed: a node without WPD_OBJECT_PARENT_ID
// keeps node.parent, and one without WPD_OBJECT_SIZE keeps its data.
void RemoveAbsent(const Json& value, const std::string& path, ObjectProps* props) {
    struct Named {
        const char* name;
        std::function<void()> drop;
    };
    // Built anew on each call, because the lambdas capture the props of this one object.
    const Named kKeys[] = {
        {"WPD_OBJECT_PARENT_ID", [&] { props->parentId.reset(); }},
        {"WPD_OBJECT_NAME", [&] { props->name.reset(); }},
        {"WPD_OBJECT_PERSISTENT_UNIQUE_ID", [&] { props->persistentUniqueId.reset(); }},
        {"WPD_OBJECT_FORMAT", [&] { props->format.reset(); }},
        {"WPD_OBJECT_CONTENT_TYPE", [&] { props->contentType.reset(); }},
        {"WPD_OBJECT_SIZE", [&] { props->size.reset(); }},
        {"WPD_OBJECT_ORIGINAL_FILE_NAME", [&] { props->originalFileName.reset(); }},
    };
    Array(value, path);
    for (size_t i = 0; i < value.size(); ++i) {
        std::string at = path + "[" + std::to_string(i) + "]";
        std::string name = String(value[i], at);
        bool found = false;
        for (const Named& key : kKeys)
            if (name == key.name) {
                // Naming a property twice, or one that was not set, does no harm: reset on an
                // empty optional does nothing.
                key.drop();
                found = true;
            }
        if (!found) Fail(at, "\"" + name + "\" is not one of the seven object properties");
    }
}

// A date: "YYYY-MM-DDTHH:MM:SS" (local time of the device), the VT_DATE itself as a number or
// as "NaN", "Infinity", "-Infinity", or {"text": TEXT} for a driver that reports a text.
DateValue ReadDate(const Json& value, const std::string& path) {
    DateValue date;
    // Taken as it is, with no range check. A VT_DATE counts days from 30 December 1899, so 2.5 is
    // noon on 1 January 1900. JSON has no literal for NaN or the infinities, hence the string
    // forms further down.
    if (value.is_number()) {
        date.days = value.get<double>();
        return date;
    }
    if (value.is_object()) {
        CheckKeys(value, path, {"text"});
        // CheckKeys alone is not enough: {} and an object holding only a "comment" both pass it.
        if (!value.contains("text")) Fail(path, "expected {\"text\": TEXT}");
        date.text = Text(value["text"], path + ".text");
        return date;
    }
    const std::string text = String(value, path);
    // The three special names are matched exactly; any other spelling goes on to ParseDateText and
    // has to be a real date.
    if (text == "NaN") date.days = std::numeric_limits<double>::quiet_NaN();
    else if (text == "Infinity") date.days = std::numeric_limits<double>::infinity();
    else if (text == "-Infinity") date.days = -std::numeric_limits<double>::infinity();
    else if (!ParseDateText(text, &date.days))
        Fail(path, "\"" + text + "\" is not a date YYYY-MM-DDTHH:MM:SS (a real day, years 0001 to 9999)");
    return date;
}

bool Boolean(const Json& value, const std::string& path) {
    if (!value.is_boolean()) Fail(path, "expected true or false");
    return value.get<bool>();
}

// Sets only what the scenario names; a missing key leaves the default of BulkBehaviour in place.
// ReadPolicy and ReadCost work the same way. Unknown keys have been refused by ReadDevice before
// this runs.
void ReadBulk(const Json& value, const std::string& path, BulkBehaviour* bulk) {
    if (value.contains("bulk")) bulk->offered = Boolean(value["bulk"], path + ".bulk");
    if (value.contains("bulkBatch")) {
        bulk->batch = static_cast<uint32_t>(Unsigned(value["bulkBatch"], path + ".bulkBatch", UINT32_MAX));
        // Unsigned has an upper limit only, so zero needs a check of its own.
        if (bulk->batch == 0) Fail(path + ".bulkBatch", "must be at least 1");
    }
    if (value.contains("bulkOrder")) {
        std::string order = String(value["bulkOrder"], path + ".bulkOrder");
        if (order == "listing") bulk->order = BulkBehaviour::Order::Listing;
        else if (order == "reversed") bulk->order = BulkBehaviour::Order::Reversed;
        else if (order == "shuffled") bulk->order = BulkBehaviour::Order::Shuffled;
        else Fail(path + ".bulkOrder", "unknown order \"" + order + "\" (expected listing, reversed or shuffled)");
    }
    if (value.contains("bulkRepeats")) bulk->repeats = Boolean(value["bulkRepeats"], path + ".bulkRepeats");
    if (value.contains("bulkSplit")) bulk->split = Boolean(value["bulkSplit"], path + ".bulkSplit");
    if (value.contains("bulkSync")) bulk->sync = Boolean(value["bulkSync"], path + ".bulkSync");
    if (value.contains("bulkOmitsMissing"))
        bulk->omitsMissing = Boolean(value["bulkOmitsMissing"], path + ".bulkOmitsMissing");
}

// Reads one object into a local Node and adds it to the store as the last step. A refusal anywhere
// before that leaves the store without a half-read node.
void ReadObject(const Json& value, const std::string& path, const std::string& baseDir, TreeStore& store) {
    Object(value, path);
    CheckKeys(value, path,
              {"id", "parent", "kind", "contentType", "format", "name", "originalFileName", "persistentUniqueId",
               "size", "data", "absent", "dateModified", "dateCreated"});
    Node node;
    if (!value.contains("id")) Fail(path, "missing \"id\"");
    node.id = Text(value["id"], path + ".id");
    // Tested apart from the duplicate check, so that the reason says why this id cannot be used.
    if (node.id == kDeviceObjectId) Fail(path + ".id", "\"DEVICE\" is the device object itself");
    if (store.hasNode(node.id)) Fail(path + ".id", "duplicate id " + Quote(node.id));
    if (!value.contains("parent")) Fail(path, "missing \"parent\"");
    // The parent must already be in the store. As a node is added only after this check, it cannot
    // be its own parent or name a later object, and so the tree cannot contain a cycle.
    node.parent = Text(value["parent"], path + ".parent");
    if (!store.hasNode(node.parent))
        Fail(path + ".parent", "no object " + Quote(node.parent) + " (a parent comes before its children)");

    // The kind gives a default content type and format, which the keys of those names replace
    // further down. A picture is a "file" with contentType WPD_CONTENT_TYPE_IMAGE; the node's kind
    // stays File.
    std::string kind = value.contains("kind") ? String(value["kind"], path + ".kind") : "file";
    if (kind == "storage") {
        node.kind = NodeKind::Storage;
        node.props.contentType = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
        node.props.format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
    } else if (kind == "folder") {
        node.kind = NodeKind::Folder;
        node.props.contentType = WPD_CONTENT_TYPE_FOLDER;
        node.props.format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
    } else if (kind == "file") {
        node.kind = NodeKind::File;
        node.props.contentType = WPD_CONTENT_TYPE_DOCUMENT;
        node.props.format = WPD_OBJECT_FORMAT_TEXT;
    } else {
        Fail(path + ".kind", "unknown kind \"" + kind + "\" (expected storage, folder or file)");
    }
    // A copy of node.parent for the property alone. The two are kept apart so that "absent" can
    // hide the property while the node stays where it is.
    node.props.parentId = node.parent;
    if (value.contains("contentType")) node.props.contentType = ParseGuid(value["contentType"], path + ".contentType");
    if (value.contains("format")) node.props.format = ParseGuid(value["format"], path + ".format");
    node.props.name = OptionalText(value, "name", path);
    node.props.originalFileName = OptionalText(value, "originalFileName", path);
    node.props.persistentUniqueId = OptionalText(value, "persistentUniqueId", path);
    if (value.contains("data")) {
        // Relies on the kind having been settled above.
        if (node.kind != NodeKind::File) Fail(path + ".data", "only a file has data");
        node.props.size = ReadData(value["data"], path + ".data", baseDir, &node.data);
    }
    // Comes after the data so that a stated size wins: data of 3 bytes with "size": 10 reports 10,
    // which lets a scenario describe a device that reports a wrong size. With neither key the
    // object has no size.
    if (value.contains("size")) node.props.size = Unsigned(value["size"], path + ".size", UINT64_MAX);
    if (value.contains("dateModified")) node.props.dateModified = ReadDate(value["dateModified"], path + ".dateModified");
    if (value.contains("dateCreated")) node.props.dateCreated = ReadDate(value["dateCreated"], path + ".dateCreated");
    // Has to come after every other property is set, so that it also removes the defaults of the
    // kind and the size taken from the data.
    if (value.contains("absent")) RemoveAbsent(value["absent"], path + ".absent", &node.props);
    store.addNode(std::move(node));
}

// "access": what the device lets a host do.
Access ReadAccess(const Json& value, const std::string& path) {
    std::string access = String(value, path);
    if (access == "readwrite") return Access::ReadWrite;
    if (access == "readonly") return Access::ReadOnly;
    if (access == "denied") return Access::Denied;
    if (access == "broken") return Access::Broken;
    Fail(path, "unknown access \"" + access + "\" (expected readwrite, readonly, denied or broken)");
}

// "abandoned": what becomes of an upload left without Commit.
Abandoned ReadAbandoned(const Json& value, const std::string& path) {
    std::string abandoned = String(value, path);
    if (abandoned == "discard") return Abandoned::Discard;
    if (abandoned == "keepPartial") return Abandoned::KeepPartial;
    Fail(path, "unknown value \"" + abandoned + "\" (expected discard or keepPartial)");
}

// The device's identity: its PnP ID, unique in the scenario, and its texts.
void ReadIdentity(const Json& value, const std::string& path, std::unordered_set<std::u16string>* pnpIds,
                  Device* device) {
    if (!value.contains("pnpId")) Fail(path, "missing \"pnpId\"");
    device->pnpId = Text(value["pnpId"], path + ".pnpId");
    // One set is shared by all devices of the scenario, and insert tells whether the id was new.
    // Ids are compared unit by unit, so two that differ only in case count as different.
    if (!pnpIds->insert(device->pnpId).second) Fail(path + ".pnpId", "duplicate pnpId " + Quote(device->pnpId));
    device->friendlyName = OptionalText(value, "friendlyName", path);
    device->manufacturer = OptionalText(value, "manufacturer", path);
    device->description = OptionalText(value, "description", path);
}

// How the device answers: its access, transfer size, enumeration batch, abandoned uploads and
// the size check of a commit.
void ReadPolicy(const Json& value, const std::string& path, Device* device) {
    // Of the two numbers read here only batch refuses 0; a transferSize of 0 is taken as given.
    if (value.contains("access")) device->access = ReadAccess(value["access"], path + ".access");
    if (value.contains("transferSize"))
        device->transferSize = static_cast<uint32_t>(Unsigned(value["transferSize"], path + ".transferSize", UINT32_MAX));
    if (value.contains("batch")) {
        device->batch = static_cast<uint32_t>(Unsigned(value["batch"], path + ".batch", UINT32_MAX));
        if (device->batch == 0) Fail(path + ".batch", "must be at least 1");
    }
    if (value.contains("abandoned")) device->abandoned = ReadAbandoned(value["abandoned"], path + ".abandoned");
    if (value.contains("commitChecksSize")) device->commitChecksSize = Boolean(value["commitChecksSize"], path + ".commitChecksSize");
}

// The latency is bounded by 32 bits, in microseconds about 71 minutes; the bandwidth may use all
// 64.
void ReadCost(const Json& value, const std::string& path, DeviceCost* cost) {
    if (value.contains("latencyUs"))
        cost->latencyUs = static_cast<uint32_t>(Unsigned(value["latencyUs"], path + ".latencyUs", UINT32_MAX));
    if (value.contains("bandwidth")) cost->bytesPerSecond = Unsigned(value["bandwidth"], path + ".bandwidth", UINT64_MAX);
}

// Each device gets a store of its own, so the same object id may appear on two devices. Without an
// "objects" key the result is a store to which nothing was added, not null.
std::unique_ptr<TreeStore> ReadObjects(const Json& value, const std::string& path, const std::string& baseDir) {
    auto store = std::make_unique<TreeStore>();
    if (value.contains("objects")) {
        const Json& objects = Array(value["objects"], path + ".objects");
        for (size_t i = 0; i < objects.size(); ++i)
            ReadObject(objects[i], path + ".objects[" + std::to_string(i) + "]", baseDir, *store);
    }
    return store;
}

std::shared_ptr<Device> ReadDevice(const Json& value, const std::string& path, const std::string& baseDir,
                                   std::unordered_set<std::u16string>* pnpIds) {
    Object(value, path);
    // The one key check for all the readers below, which look up members without checking names. A
    // key added to one of them must be listed here too, or the scenario that uses it is refused
    // before the reader runs.
    CheckKeys(value, path,
              {"pnpId", "friendlyName", "manufacturer", "description", "access", "transferSize", "batch", "abandoned",
               "commitChecksSize", "objects", "latencyUs", "bandwidth", "bulk", "bulkBatch", "bulkOrder", "bulkRepeats", "bulkSplit", "bulkSync",
               "bulkOmitsMissing"});
    auto device = std::make_shared<Device>();
    // Comes first among the readers, so a device with a missing or repeated pnpId is refused
    // before its objects and their files are looked at.
    ReadIdentity(value, path, pnpIds, device.get());
    ReadPolicy(value, path, device.get());
    ReadBulk(value, path, &device->bulk);
    ReadCost(value, path, &device->cost);
    device->store = ReadObjects(value, path, baseDir);
    return device;
}

// The rules of the fault kinds, checked before anything changes (AddFault would refuse the
// same, but only after the old faults were gone).
void CheckFault(const ScenarioFault& fault, const std::string& path) {
    // The name must be that of a declared CallSpec, such as "IPortableDeviceResources::GetStream",
    // letter for letter.
    const CallSpec* spec = FindCallSpec(fault.call);
    if (!spec) Fail(path + ".call", "unknown call name \"" + fault.call + "\"");
    // The text of the result is mapped to one kind, which is then tested against the kinds the
    // call allows. "count:3" becomes FitCount: it fits
    // IPortableDevicePropVariantCollection::GetCount and is refused for
    // IPortableDeviceResources::Delete.
    uint32_t fits = 0;
    const std::string& r = fault.result;
    if (r == "fail") {
        fits = FitFail;
    } else if (r == "null") {
        fits = FitNull;
    } else if (r == "S_FALSE") {
        fits = FitSFalse;
    } else if (r.size() == 10 && r[0] == '0' && (r[1] == 'x' || r[1] == 'X') &&
               r.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos &&
               (std::stoul(r.substr(2), nullptr, 16) & 0x80000000u)) {
        // Exactly eight hex digits with the top bit set, in other words a failing HRESULT:
        // 0x80070005 passes, while 0x00000001 matches no branch and is refused as no result kind.
        fits = FitHresult;
    } else if (r.rfind("count:", 0) == 0 && r.size() > 6 && r.size() <= 16 &&
               r.find_first_not_of("0123456789", 6) == std::string::npos &&
               std::stoull(r.substr(6)) <= UINT32_MAX) {
        // The prefix takes 6 of at most 16 characters, which leaves ten digits. That is enough for
        // UINT32_MAX and too few to overflow stoull, so the conversion cannot throw.
        fits = FitCount;
    } else {
        Fail(path + ".result", "\"" + r + "\" is not a result kind (0x8XXXXXXX, fail, null, S_FALSE or count:N)");
    }
    // FitNever rules out every fault on the call, whatever other bits are set.
    if ((spec->fits & FitNever) || !(spec->fits & fits))
        Fail(path + ".result", "\"" + r + "\" does not fit " + fault.call);
}

// Keeps the faults in the order of the array, so the index InstallScenario puts into a reason is
// the same one as here. A missing "occurrence" leaves the default of ScenarioFault.
void ReadFaults(const Json& value, const std::string& path, std::vector<ScenarioFault>* out) {
    Array(value, path);
    for (size_t i = 0; i < value.size(); ++i) {
        std::string at = path + "[" + std::to_string(i) + "]";
        const Json& item = Object(value[i], at);
        CheckKeys(item, at, {"call", "occurrence", "result"});
        ScenarioFault fault;
        if (!item.contains("call")) Fail(at, "missing \"call\"");
        if (!item.contains("result")) Fail(at, "missing \"result\"");
        fault.call = String(item["call"], at + ".call");
        fault.result = String(item["result"], at + ".result");
        if (item.contains("occurrence"))
            fault.occurrence = static_cast<uint32_t>(Unsigned(item["occurrence"], at + ".occurrence", UINT32_MAX));
        CheckFault(fault, at);
        out->push_back(std::move(fault));
    }
}

// The parser quotes the bytes it stopped at; a reason must stay valid UTF-8 for any host.
std::string PrintableUtf8(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Tries slices of one to four bytes from i and stops at the first that converts, which is
        // one whole character. The bytes C3 A9 fail alone and convert together, so "é" is kept.
        size_t end = i + 1;
        while (end <= text.size() && end - i <= 4) {
            std::u16string probe;
            if (Utf16FromWtf8(text.substr(i, end - i).c_str(), &probe)) break;
            ++end;
        }
        // The loop ends by a break or by running out, and the two bounds tell these apart. Control
        // characters do convert but are escaped all the same: a line feed becomes \x0A.
        if (end <= text.size() && end - i <= 4 && static_cast<unsigned char>(text[i]) >= 0x20) {
            out.append(text, i, end - i);
            i = end;
        } else {
            // Holds a backslash, an x, two digits and the closing NUL. Only the one byte at i is
            // escaped; the search starts again at the next.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += hex;
            ++i;
        }
    }
    return out;
}

// The place where a text that is not JSON stops the parser: a second pass over the text, only
// after the parse failed, with a SAX handler that keeps nothing but the JSON path of the value
// being read (the DOM parser's own callbacks would make the first pass quadratic).
class ParsePlace final : public nlohmann::json_sax<Json> {
public:
    // A scalar of any type is the same event here: one more value is done. Returning true tells
    // the parser to go on.
    bool null() override { return done(); }
    bool boolean(bool) override { return done(); }
    bool number_integer(number_integer_t) override { return done(); }
    bool number_unsigned(number_unsigned_t) override { return done(); }
    bool number_float(number_float_t, const string_t&) override { return done(); }
    bool string(string_t&) override { return done(); }
    bool binary(binary_t&) override { return done(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& key) override {
        // A key is reported only inside an open object, so the last frame exists and is that
        // object.
        frames_.back().key = key;
        frames_.back().inMember = true;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // The library uses 406 for a number out of range. Such a text is well-formed JSON, hence
        // the separate wording.
        what_ = error.id == 406 ? std::string("a number too large to be read (beyond the range of a double)")
                                : "not valid JSON: " + ParseReason(error.what());
        // Ends the parse at once. The frames stay as they were at the error, and reason() reads
        // the path from them.
        return false;
    }

    // "PATH: what is wrong": the next element of an array, the member whose key was read, or the
    // object itself between members; "(scenario)" for the whole text.
    std::string reason() const {
        // For a text that breaks off at the value of pnpId in {"devices": [{}, {"pnpId": the
        // frames are a member "devices", an array with one element done and a member "pnpId"; the
        // result is devices[1].pnpId.
        std::string path;
        for (const Frame& frame : frames_) {
            if (frame.array) {
                path += "[" + std::to_string(frame.items) + "]";
            } else if (frame.inMember) {
                path += (path.empty() ? "" : ".") + PrintableUtf8(frame.key);
            } else {
                // Only the innermost frame can be an object between members, since an outer one is
                // still inside the member that holds the next frame. The path so far then names
                // the object itself.
                break;
            }
        }
        return (path.empty() ? std::string("(scenario)") : path) + ": " + (what_.empty() ? "not valid JSON" : what_);
    }

    static std::string ParseReason(const char* what);

private:
    struct Frame {
        bool array;
        // Also the zero-based index of the element now being read, which is how reason() uses it.
        size_t items;   // arrays: the elements done
        std::string key;
        bool inMember;  // objects: a key was read and its value is not done
    };
    // Leaves the frame around it alone: the new container counts as a finished value of its parent
    // only when it closes.
    bool open(bool array) {
        frames_.push_back(Frame{array, 0, std::string(), false});
        return true;
    }
    bool close() {
        // Popped first, so that done() moves on the parent and not the container that has just
        // closed.
        frames_.pop_back();
        return done();
    }
    // A value of the innermost container is done: the next element, or between members.
    bool done() {
        // No frame is left once the outermost value is finished.
        if (frames_.empty()) return true;
        Frame& top = frames_.back();
        if (top.array) ++top.items;
        else top.inMember = false;
        return true;
    }

    std::vector<Frame> frames_;
    std::string what_;
};

// The parser's reason without its exception name ("[json.exception.parse_error.101] ").
std::string ParsePlace::ParseReason(const char* what) {
    // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ...". A text
    // without that prefix is kept whole. The bytes quoted in it are made printable last.
    std::string text = what;
    if (text.rfind("[json.exception.", 0) == 0 && text.find("] ") != std::string::npos)
        text = text.substr(text.find("] ") + 2);
    return PrintableUtf8(text);
}

}  // namespace

// Works in two stages with their own handlers: text to JSON, then JSON to a Scenario. On success
// only out is written, on failure only reason, and the first refusal ends the reading, so a reason
// names one fault at a time.
bool ParseScenario(const std::string& text, const std::string& baseDir, Scenario* out, std::string* reason) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::exception&) {
        ParsePlace place;
        Json::sax_parse(text, &place);
        *reason = place.reason();
        return false;
    }
    try {
        // Built in a local and moved out as the last step, so a refusal halfway leaves the
        // caller's Scenario as it was.
        Scenario scenario;
        Object(root, "(scenario)");
        CheckKeys(root, "(scenario)", {"devices", "faults"});
        if (root.contains("devices")) {
            const Json& devices = Array(root["devices"], "devices");
            // Lives outside the loop because a pnpId has to be unique across all devices.
            std::unordered_set<std::u16string> pnpIds;
            pnpIds.reserve(devices.size());
            scenario.devices.reserve(devices.size());
            for (size_t i = 0; i < devices.size(); ++i)
                scenario.devices.push_back(
                    ReadDevice(devices[i], "devices[" + std::to_string(i) + "]", baseDir, &pnpIds));
        }
        // The faults are checked against the call names alone and not against the devices, so a
        // scenario may have faults and no devices.
        if (root.contains("faults")) ReadFaults(root["faults"], "faults", &scenario.faults);
        *out = std::move(scenario);
        return true;
    } catch (const Refusal& refusal) {
        *reason = refusal.text;
        return false;
    } catch (const Json::exception&) {
        // Every reader checks the type of what it reads; this is a value none of them foresaw.
        *reason = "(scenario): a value of an unexpected form";
        return false;
    }
}

// Puts a parsed scenario in place of the running world. The lock is held from start to end, so a
// thread that takes it sees the old world or the new one, not devices of one with faults of the
// other.
bool InstallScenario(Scenario&& scenario, std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    NewWorldGeneration();
    Devices() = std::move(scenario.devices);
    // Has to come before the loop, or the old faults would stay active beside the new ones.
    ClearFaults();
    for (size_t i = 0; i < scenario.faults.size(); ++i) {
        const ScenarioFault& fault = scenario.faults[i];
        // By now the devices have been replaced and nothing is rolled back. ParseScenario has
        // already held each fault to the same rules, so a refusal here is not expected for a
        // scenario that came from it.
        if (!AddFault(fault.call, fault.occurrence, fault.result, reason)) {
            *reason = "faults[" + std::to_string(i) + "]: " + *reason;
            return false;
        }
    }
    return true;
}

}  // namespace sim::service
