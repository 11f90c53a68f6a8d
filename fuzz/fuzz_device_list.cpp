// The text list file writer with arbitrary UTF-16: devices whose PnP IDs and names come from
// the input (TAB, CR, LF, lone surrogates, texts longer than a column) are listed with
// QelMtp_GetDevices, and the file must be exactly the bytes the rules give: the byte-order
// mark, then per device the ID and the three names (each cut to 1023 code units, never inside
// a surrogate pair, a TAB, CR or LF in a name written as U+FFFD so that the row keeps its
// fields) joined by TAB and ended by a line feed, stored as UTF-8 with every lone surrogate as
// U+FFFD and every line feed as CR LF. It must also decode as valid UTF-8.
#include <algorithm>

#include "fuzz_common.h"

using namespace qelfuzz;

namespace {

// The column rule: at most 1023 code units, one fewer when the cut would split a pair (a lone
// high surrogate before the cut is kept).
std::u16string Column(const std::u16string& name) {
    if (name.size() <= 1023) return name;
    size_t n = 1023;
    if (name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF && name[n] >= 0xDC00 && name[n] <= 0xDFFF) --n;
    return name.substr(0, n);
}

// A name's TAB, CR and LF as U+FFFD; the PnP ID keeps them, since it must come back exactly.
std::u16string NameColumn(const std::u16string& name) {
    std::u16string column = Column(name);
    std::replace_if(column.begin(), column.end(), [](char16_t c) { return c == u'\t' || c == u'\r' || c == u'\n'; },
                    u'\uFFFD');
    return column;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Fresh();

    struct Device {
        std::u16string pnpId;
        std::u16string names[3];  // friendly name, manufacturer, description
        bool present[3];
    };
    std::vector<Device> devices;
    json list = json::array();
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 4);
    for (size_t i = 0; i < count; ++i) {
        Device d;
        d.pnpId = FuzzText(in, 24);
        bool taken = false;
        for (const Device& other : devices) taken = taken || other.pnpId == d.pnpId;
        if (taken) continue;
        json device = {{"pnpId", Text(d.pnpId)}};
        static const char* kKeys[3] = {"friendlyName", "manufacturer", "description"};
        for (int k = 0; k < 3; ++k) {
            d.present[k] = in.ConsumeBool();
            if (d.present[k]) {
                d.names[k] = FuzzText(in, 40);
                device[kKeys[k]] = Text(d.names[k]);
            }
        }
        devices.push_back(d);
        list.push_back(device);
    }
    if (QelMtpSim_LoadScenario(json{{"devices", list}}.dump().c_str()) != 0)
        Fail(std::string("scenario refused: ") + QelMtpSim_LastError());

    const std::string path = WorkDir() + "/devices.txt";
    std::remove(path.c_str());
    QelMtp_GetDevices(Utf16FromAscii(path).c_str());
    Status s = ReadStatus();

    bool exists = false;
    const std::string bytes = ReadWhole(path, &exists);
    if (devices.empty()) {
        Check(s.code == QelMtpStatus_Warning, "no device: not a Warning");
        Check(!exists, "no device: a file was written");
    } else {
        Check(s.code == QelMtpStatus_Success, "devices: not Success");
        std::u16string text;
        for (const Device& d : devices) {
            text += d.pnpId;
            for (int k = 0; k < 3; ++k) text += u'\t' + NameColumn(d.names[k]);
            text += u'\n';
        }
        // The bytes are decoded and compared as text: the check shares no code with the writer.
        static const std::string kByteOrderMark = "\xEF\xBB\xBF";
        Check(exists, "devices: no file");
        Check(bytes.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0, "device list file has no byte-order mark");
        std::u16string stored;
        Check(ReadListFileText(bytes.substr(std::min(bytes.size(), kByteOrderMark.size())), &stored),
              "device list file is not UTF-8 with CR LF line ends");
        Check(stored == WithLoneSurrogatesReplaced(text), "device list file differs from the rules");
        Check(ValidUtf8(bytes), "device list file is not valid UTF-8");
    }
    End();
    return 0;
}
