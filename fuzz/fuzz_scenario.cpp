// Scenario text from the input: whatever a host hands QelMtpSim_LoadScenario (malformed JSON,
// ill-formed UTF-8, wrong types, huge numbers, deep nesting) is refused with a reason or
// accepted, never a crash. A refused one leaves the world as it was; an accepted one is listed
// and walked through the library: every device's list file, and the children of the first
// device's root and storages.
#include "fuzz_common.h"

#include <cstring>

using namespace qelfuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fresh();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (QelMtpSim_LoadScenario(text.c_str()) != 0) {
        const char* reason = QelMtpSim_LastError();
        Check(reason != nullptr && std::strlen(reason) > 0, "a refusal without a reason");
        Check(ValidUtf8(reason), "a refusal reason that is not UTF-8");
        // In words, never the JSON library's exception text (unless the input itself holds it).
        Check(text.find("internal error") != std::string::npos || std::strncmp(reason, "internal error", 14) != 0,
              "a refusal as an internal error");
        Check(text.find("json.exception") != std::string::npos || !std::strstr(reason, "json.exception"),
              "a refusal with the JSON library's exception text");
        // The world was empty before the load, and stays so: no device to list.
        QelMtp_ClearStatus();
        QelMtp_GetDevices(Utf16FromAscii(WorkDir() + "/refused.txt").c_str());
        Check(ReadStatus().code == QelMtpStatus_Warning, "a refused scenario left a device");
        End();
        return 0;
    }
    const std::string devices = WorkDir() + "/devices.txt";
    QelMtp_ClearStatus();
    QelMtp_GetDevices(Utf16FromAscii(devices).c_str());
    const Status listed = ReadStatus();
    Check(listed.code == QelMtpStatus_Success || listed.code == QelMtpStatus_Warning, "GetDevices failed");

    // The first device's PnP ID, as the list file gives it (UTF-8 up to the first TAB).
    const std::string list = ReadWhole(devices);
    const size_t tab = list.find('\t');
    if (list.size() > 3 && tab != std::string::npos) {
        std::u16string pnp;
        for (char c : list.substr(3, tab - 3)) pnp += static_cast<char16_t>(static_cast<unsigned char>(c));
        QelMtp_ClearStatus();
        QelMtp_OpenDevice(pnp.c_str());  // non-ASCII IDs may not round-trip: any outcome is fine
        const std::string objects = WorkDir() + "/objects.txt";
        QelMtp_ClearStatus();
        QelMtp_GetObjects(u"DEVICE", Utf16FromAscii(objects).c_str());
        const std::string children = ReadWhole(objects);
        Check(ValidUtf8(children), "an object list that is not UTF-8");
    }
    End();
    return 0;
}
