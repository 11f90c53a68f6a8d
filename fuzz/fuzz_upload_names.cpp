// The name-path split and join of the upload property set: QelMtp_UploadFile with a name path
// from the input against a small device. The names the device receives must be the file-name
// part (the last component after the last '\' or '/', or after a drive's colon, up to its last
// dot) and that part joined with its extension; a part of 260 code units or more must fail the
// split with E_INVALIDARG and nothing created, without the runtime ever being handed it.
#include "fuzz_common.h"

using namespace qelfuzz;

namespace {

constexpr const char* kScenario =
    R"({"devices": [{"pnpId": "phone", "transferSize": 4096, "objects": [
        {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal"}]}]})";

struct Parts {
    std::u16string name, extension;
};

// The split as the runtime documents it, written independently of the library.
Parts Split(const std::u16string& path) {
    size_t start = (path.size() >= 2 && path[1] == u':') ? 2 : 0;
    for (size_t i = start; i < path.size(); ++i)
        if (path[i] == u'\\' || path[i] == u'/') start = i + 1;
    std::u16string last = path.substr(start);
    size_t dot = last.rfind(u'.');
    if (dot == std::u16string::npos) return {last, u""};
    return {last.substr(0, dot), last.substr(dot)};
}

std::string g_local;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Start();
    g_local = WorkDir() + "/upload.bin";
    FILE* f = std::fopen(g_local.c_str(), "wb");
    if (!f || std::fwrite("payload", 1, 7, f) != 7) Fail("cannot write " + g_local);
    std::fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The name path: the input's code units as they are (a 0 unit ends it), and now and then a
    // long run to cross the 260-unit parts.
    std::u16string namePath;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        if (unit == 0xFFFF) {
            namePath.append(256, u'n');
            continue;
        }
        namePath.push_back(unit);
    }

    Fresh();
    if (QelMtpSim_LoadScenario(kScenario) != 0) Fail(QelMtpSim_LastError());
    QelMtp_OpenDevice(u"phone");
    Check(ReadStatus().code == QelMtpStatus_Success, "open failed");
    QelMtp_ClearStatus();
    QelMtp_UploadFile(u"s1", namePath.c_str(), Utf16FromAscii(g_local).c_str());
    Status s = ReadStatus();

    const Parts parts = Split(namePath);
    char tree[8192];
    size_t need = QelMtpSim_GetDeviceObjects("phone", tree, sizeof tree);
    const std::string objects(tree, need > sizeof tree ? sizeof tree - 1 : need - 1);
    const size_t at = objects.find("\"id\":\"o");
    if (parts.name.size() >= 260 || parts.extension.size() >= 260) {
        Check(s.code == QelMtpStatus_Error, "an over-long part did not fail");
        Check(s.hresult == static_cast<int32_t>(0x80070057u), "an over-long part: not E_INVALIDARG");
        Check(s.message == u"GetRequiredPropertiesForContentType:_wsplitpath_s", "an over-long part: wrong message");
        Check(s.size == 7, "the object size was not set before the split");
        Check(at == std::string::npos, "an object was created although the split failed");
    } else {
        // This device takes any name, so the upload succeeds and shows the joined name.
        Check(s.code == QelMtpStatus_Success, "the upload failed");
        Check(at != std::string::npos, "no object was created");
        const std::string id = objects.substr(at + 6, objects.find('"', at + 6) - (at + 6));
        char name[4096];
        size_t length = QelMtpSim_GetObjectName("phone", id.c_str(), name, sizeof name);
        // The control API hands the name out as WTF-8: decoded here, not encoded again, so
        // the check shares no code with the service. The device shows the file name, else the
        // name: for an empty joined name, the name (also empty, since the name is the joined
        // name's prefix).
        std::u16string shown;
        Check(length > 0 && DecodeUtf8(std::string(name, length - 1), &shown, true) &&
                  shown == parts.name + parts.extension,
              "the file name is not name + extension");
        Check(QelMtpSim_GetObjectSize("phone", id.c_str()) == 7, "the data did not arrive");
    }
    End();
    return 0;
}
