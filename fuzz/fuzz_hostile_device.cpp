// A hostile device: the input decides the object tree (IDs and names with TAB, CR, LF, lone
// surrogates and over-long texts; which of the seven properties are absent; sizes that need
// not match the data), the enumeration's batch size, the transfer size the streams report,
// and faults on the calls the library makes (failure HRESULTs, "fail", "null", S_FALSE,
// misreported counts). The host's sequence runs against it: the device object listed, its
// first child listed, and a file downloaded. Nothing may crash or leak; every outcome must be
// Success or Error with a text of the operation; without faults the sequence must succeed and
// the download deliver the object's bytes exactly.
#include "fuzz_common.h"

using namespace qelfuzz;

namespace {

struct Object {
    std::u16string id;
    std::u16string parent;
    std::string kind;
    std::string data;  // files: the bytes the device delivers
    bool hasSizeProperty = false;
    uint64_t sizeProperty = 0;
};

struct FaultCall {
    const char* call;
    std::vector<std::string> kinds;
};
const std::vector<FaultCall> kFaultCalls = {
    {"IPortableDevice::Content", {"0x8007001F", "fail", "null"}},
    {"IPortableDeviceContent::EnumObjects", {"0x80070490", "fail", "null"}},
    {"IPortableDeviceContent::Properties", {"0x8007001F", "fail", "null"}},
    {"IPortableDeviceContent::Transfer", {"0x8007001F", "fail", "null"}},
    {"IEnumPortableDeviceObjectIDs::Next", {"0x802A0002", "fail", "null", "S_FALSE", "count:"}},
    {"IPortableDeviceProperties::GetValues", {"0x80070490", "fail", "null", "S_FALSE"}},
    {"IPortableDeviceKeyCollection::Add", {"0x8007000E", "fail"}},
    {"IPortableDeviceValues::GetStringValue", {"0x80070490", "fail", "null"}},
    {"IPortableDeviceValues::GetGuidValue", {"0x80020005", "fail"}},
    {"IPortableDeviceValues::GetUnsignedLargeIntegerValue", {"0x80020005", "fail"}},
    {"StringFromGUID2", {"fail"}},
    {"CoCreateInstance:CLSID_PortableDeviceKeyCollection", {"0x8007000E", "fail", "null"}},
    {"IPortableDeviceResources::GetStream", {"0x80070032", "fail", "null"}},
    {"IPortableDeviceDataStream::Read", {"0x8007001F", "fail", "S_FALSE", "count:"}},
    {"IStream::Write", {"0x80030070", "fail", "count:"}},
    {"SHCreateStreamOnFileW", {"0x80070005", "fail", "null"}},
    {"HeapAlloc", {"fail"}},
    {"fwprintf", {"fail"}},
    {"_wfopen", {"fail"}},
};

const char* const kPropertyKeys[7] = {"WPD_OBJECT_PARENT_ID",       "WPD_OBJECT_NAME",
                                      "WPD_OBJECT_PERSISTENT_UNIQUE_ID", "WPD_OBJECT_FORMAT",
                                      "WPD_OBJECT_CONTENT_TYPE",    "WPD_OBJECT_SIZE",
                                      "WPD_OBJECT_ORIGINAL_FILE_NAME"};

std::string Pattern(uint64_t size) {
    std::string out(size, '\0');
    for (uint64_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 0x9E3779B1ull) >> 24);
    return out;
}

bool StartsWithAny(const std::u16string& text, std::initializer_list<const char16_t*> prefixes) {
    for (const char16_t* p : prefixes)
        if (text.rfind(p, 0) == 0) return true;
    return false;
}

// Success, or Error with a text of the operation or of its inner routines. A listing whose
// key collection could not be made for a child has no text of its own.
void CheckOutcome(const Status& s, std::initializer_list<const char16_t*> texts, bool emptyErrorAllowed,
                  const char* what) {
    Check(s.code == QelMtpStatus_Success || s.code == QelMtpStatus_Error, std::string(what) + ": odd status code");
    if (!s.message.empty())
        Check(StartsWithAny(s.message, texts), std::string(what) + ": a text of another operation");
    if (s.code == QelMtpStatus_Error && !emptyErrorAllowed)
        Check(!s.message.empty(), std::string(what) + ": Error without a text");
    if (s.code == QelMtpStatus_Success && !s.message.empty())
        Check(s.message.find(u"CLSID_PortableDeviceKeyCollection:WPD_OBJECT") != std::u16string::npos,
              std::string(what) + ": Success with a failure text");
}

void CheckListFile(const std::string& path, const Status& s, const char* what) {
    bool exists = false;
    std::string bytes = ReadWhole(path, &exists);
    if (!exists) return;
    Check(bytes.compare(0, 3, "\xEF\xBB\xBF") == 0, std::string(what) + ": list file without its BOM");
    Check(ValidUtf8(bytes), std::string(what) + ": list file is not valid UTF-8");
    if (s.code == QelMtpStatus_Success) {
        // Every line feed was stored as CR LF.
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\n') Check(i > 0 && bytes[i - 1] == '\r', std::string(what) + ": a bare LF");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    Fresh();

    // The device.
    static const uint32_t kTransferSizes[] = {0, 1, 7, 512, 4096, 65536};
    const uint32_t transferSize = kTransferSizes[in.ConsumeIntegralInRange<size_t>(0, 5)];
    json device = {{"pnpId", "fz"}, {"transferSize", transferSize}};
    // Tiny chunks cost a call pair per byte or so: keep their data short, so that inputs stay fast.
    const uint64_t maxData = transferSize != 0 && transferSize < 512 ? 600 : 9000;
    if (in.ConsumeBool()) device["batch"] = in.ConsumeIntegralInRange<uint32_t>(1, 12);

    // The tree: each object under the device object or an earlier object.
    std::vector<Object> objects;
    json list = json::array();
    const size_t count = in.ConsumeIntegralInRange<size_t>(1, 14);
    for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        Object o;
        o.id = FuzzText(in, 12);
        if (o.id == u"DEVICE") continue;
        bool taken = false;
        for (const Object& other : objects) taken = taken || other.id == o.id;
        if (taken) continue;
        size_t parent = in.ConsumeIntegralInRange<size_t>(0, objects.size());
        o.parent = parent == objects.size() ? u"DEVICE" : objects[parent].id;
        static const char* kKinds[] = {"storage", "folder", "file", "file"};
        o.kind = kKinds[in.ConsumeIntegralInRange<size_t>(0, 3)];
        json object = {{"id", Text(o.id)}, {"parent", Text(o.parent)}, {"kind", o.kind}};
        if (in.ConsumeBool()) object["name"] = Text(FuzzText(in, 20));
        if (in.ConsumeBool()) object["originalFileName"] = Text(FuzzText(in, 20));
        if (in.ConsumeBool()) object["persistentUniqueId"] = Text(FuzzText(in, 20));
        if (o.kind == "file" && in.ConsumeBool()) {
            uint64_t length = in.ConsumeIntegralInRange<uint64_t>(0, maxData);
            o.data = Pattern(length);
            object["data"] = {{"pattern", length}};
            o.hasSizeProperty = true;
            o.sizeProperty = length;
        }
        if (in.ConsumeBool()) {
            o.hasSizeProperty = true;
            o.sizeProperty = in.ConsumeIntegral<uint64_t>();
            object["size"] = o.sizeProperty;
        }
        const uint8_t absent = in.ConsumeIntegral<uint8_t>();
        if (absent & 0x80) {
            json keys = json::array();
            for (int k = 0; k < 7; ++k)
                if (absent & (1u << k)) keys.push_back(kPropertyKeys[k]);
            object["absent"] = keys;
            if (absent & (1u << 5)) o.hasSizeProperty = false;
        }
        list.push_back(object);
        objects.push_back(o);
    }
    device["objects"] = list;

    // The faults.
    json faults = json::array();
    const size_t faultCount = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t i = 0; i < faultCount && in.remaining_bytes() > 0; ++i) {
        const FaultCall& f = kFaultCalls[in.ConsumeIntegralInRange<size_t>(0, kFaultCalls.size() - 1)];
        std::string kind = f.kinds[in.ConsumeIntegralInRange<size_t>(0, f.kinds.size() - 1)];
        uint32_t occurrence = in.ConsumeIntegralInRange<uint32_t>(0, 6);
        if (kind == "count:") {
            kind += std::to_string(in.ConsumeIntegralInRange<uint32_t>(0, 12));
            // A stream that reports bytes at its end on every read never ends; a host stops
            // such a transfer with QelMtp_Abort. Misreport once.
            if (occurrence == 0 && std::string(f.call).find("Read") != std::string::npos) occurrence = 1;
        }
        faults.push_back({{"call", f.call}, {"occurrence", occurrence}, {"result", kind}});
    }

    json scenario = {{"devices", json::array({device})}, {"faults", faults}};
    if (QelMtpSim_LoadScenario(scenario.dump().c_str()) != 0)
        Fail(std::string("scenario refused: ") + QelMtpSim_LastError());
    const bool clean = faults.empty();

    QelMtp_OpenDevice(u"fz");
    Check(ReadStatus().code == QelMtpStatus_Success, "open failed");

    const std::string listPath = WorkDir() + "/objects.txt";
    const std::u16string listPath16 = Utf16FromAscii(listPath);
    std::remove(listPath.c_str());
    QelMtp_ClearStatus();
    QelMtp_GetObjects(u"DEVICE", listPath16.c_str());
    Status s = ReadStatus();
    CheckOutcome(s, {u"GetObjects:", u"ReadObjectProperties:"}, true, "listing DEVICE");
    CheckListFile(listPath, s, "listing DEVICE");
    if (clean) Check(s.code == QelMtpStatus_Success, "listing DEVICE failed without a fault");

    const Object* first = nullptr;
    for (const Object& o : objects)
        if (o.parent == u"DEVICE") {
            first = &o;
            break;
        }
    if (first) {
        std::remove(listPath.c_str());
        QelMtp_ClearStatus();
        QelMtp_GetObjects(first->id.c_str(), listPath16.c_str());
        s = ReadStatus();
        CheckOutcome(s, {u"GetObjects:", u"ReadObjectProperties:"}, true, "listing the first child");
        CheckListFile(listPath, s, "listing the first child");
        if (clean) Check(s.code == QelMtpStatus_Success, "listing the first child failed without a fault");
    }

    // A file of the first child if it has one, else any file, else the first child.
    const Object* target = nullptr;
    for (const Object& o : objects)
        if (o.kind == "file" && first && o.parent == first->id) {
            target = &o;
            break;
        }
    for (const Object& o : objects)
        if (!target && o.kind == "file") target = &o;
    if (!target) target = first;
    if (target) {
        const std::string local = WorkDir() + "/download.bin";
        std::remove(local.c_str());
        QelMtp_ClearStatus();
        QelMtp_DownloadFile(target->id.c_str(), Utf16FromAscii(local).c_str());
        s = ReadStatus();
        CheckOutcome(s, {u"DownloadFile:", u"ReadObjectProperties:", u"StreamCopy:"}, false, "download");
        bool exists = false;
        const std::string got = ReadWhole(local, &exists);
        if (exists) Check(s.bytes == got.size() || s.code == QelMtpStatus_Error, "bytes transferred differ from the file");
        if (clean && target->kind == "file") {
            Check(s.code == QelMtpStatus_Success, "download failed without a fault");
            Check(got == target->data, "downloaded bytes differ from the object's data");
            Check(s.size == (target->hasSizeProperty ? target->sizeProperty : 0), "object size field wrong");
        }
        if (clean && target->kind != "file") Check(s.code == QelMtpStatus_Error && !exists, "downloaded a folder");
    }
    End();
    return 0;
}
