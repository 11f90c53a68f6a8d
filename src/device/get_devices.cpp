// QelMtp_GetDevices: the attached devices, one line each (PnP ID, friendly name, manufacturer,
// description) in the device list file.
#include "device/device.h"
#include "device/list_file.h"
#include "platform/wtext.h"
#include "status/outcome.h"

namespace qel {

namespace {

namespace msg {
constexpr WCHAR kManager[] = QEL_TEXT("GetDevices:CoCreateInstance:CLSID_PortableDeviceManager");
constexpr WCHAR kCount[] = QEL_TEXT("GetDevices:CoCreateInstance:CLSID_PortableDeviceManager:GetDevices:Count");
constexpr WCHAR kNoDevice[] = QEL_TEXT("GetDevices:PnpDeviceIDs:0");
constexpr WCHAR kNoIdArray[] = QEL_TEXT("GetDevices:PnpDeviceIDs:NULL");
constexpr WCHAR kFetch[] = QEL_TEXT("GetDevices:CoCreateInstance:CLSID_PortableDeviceManager:GetDevices");
constexpr WCHAR kOpenFile[] = QEL_TEXT("GetDevices:_wfopen");
constexpr WCHAR kPrint[] = QEL_TEXT("GetDevices:fwprintf");
constexpr WCHAR kFlush[] = QEL_TEXT("GetDevices:fflush");
constexpr WCHAR kClose[] = QEL_TEXT("GetDevices:fclose");
constexpr ListFileTexts kListFile{kPrint, kFlush, kClose};
}  // namespace msg

// ID, friendly name, manufacturer, description.
constexpr WCHAR kLineFormat[] = QEL_TEXT("%ls\t%ls\t%ls\t%ls\n");

constexpr size_t kColumnCapacity = 1024;  // code units, terminator included

using NameMethod = HRESULT (STDMETHODCALLTYPE IPortableDeviceManager::*)(LPCWSTR, WCHAR*, DWORD*);

// One name of one device into its column: a length query, then a fetch into a temporary
// buffer of exactly that length. The column is emptied first, so a name that cannot be read
// leaves it empty rather than showing the previous device's text. A name cut to fit the column
// keeps only whole characters. Neither the outcome nor the local result is touched.
void QueryName(IPortableDeviceManager* manager, NameMethod method, LPCWSTR pnpId,
               WCHAR (&column)[kColumnCapacity]) noexcept {
    column[0] = 0;

    DWORD length = 0;
    if ((manager->*method)(pnpId, nullptr, &length) != S_OK || length == 0) return;

    // Zero-filled, so that what is read stays defined even when the service writes less than it
    // claims.
    HeapBlock<WCHAR> text;
    if (!text.allocateZeroed(length)) return;

    DWORD reported = length;
    if (FAILED((manager->*method)(pnpId, text.get(), &reported)) || reported == 0) return;

    // Never more than the service reported, nor more than the temporary buffer holds.
    const DWORD usable = reported < length ? reported : length;
    WCopyBounded(column, kColumnCapacity, text.get(), usable);
    MaskFieldBreaks(column);
}

}  // namespace

void GetDevices(const WCHAR* deviceListPath) noexcept {
    Outcome out;

    WCHAR friendlyName[kColumnCapacity] = {};
    WCHAR manufacturer[kColumnCapacity] = {};
    WCHAR description[kColumnCapacity] = {};

    ComPtr<IPortableDeviceManager> manager;  // released after the end
    const auto end = out.EndAtScope();
    // Declared after the end: every ID the service handed out goes back to the task allocator,
    // then the array, before the end is recorded.
    TaskMemStrings ids;
    ListFile file;
    DWORD count = 0;

    if (out.Failed(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IPortableDeviceManager, manager.put_void()),
                   manager, msg::kManager))
        return;
    if (out.Failed(manager->GetDevices(nullptr, &count), msg::kCount)) return;
    if (count == 0) {
        out.Warn(msg::kNoDevice);
        return;
    }

    // Zero-filled: a slot the service does not fill stays null.
    if (out.FailedIf(!ids.allocate(count), msg::kNoIdArray)) return;

    DWORD fetched = count;
    if (out.Failed(manager->GetDevices(ids.get(), &fetched), msg::kFetch)) return;
    // A device that claims more than the array holds has filled the array: the IDs the service
    // handed out, bounded by the array.
    const DWORD filled = fetched < count ? fetched : count;
    ids.own(filled);
    DWORD present = 0;
    while (present < filled && ids[present] != nullptr) ++present;
    if (out.FailedIf(present < filled, E_UNEXPECTED, msg::kFetch)) return;

    // A null path is never handed to the runtime, which would end the process on Windows.
    if (out.FailedIf(deviceListPath == nullptr, E_POINTER, msg::kOpenFile)) return;
    if (out.FailedIf(!file.open(deviceListPath), msg::kOpenFile)) return;
    for (DWORD i = 0; i < filled; ++i) {
        QueryName(manager.get(), &IPortableDeviceManager::GetDeviceFriendlyName, ids[i], friendlyName);
        QueryName(manager.get(), &IPortableDeviceManager::GetDeviceManufacturer, ids[i], manufacturer);
        QueryName(manager.get(), &IPortableDeviceManager::GetDeviceDescription, ids[i], description);
        if (!file.writeLine(kLineFormat, ids[i], friendlyName, manufacturer, description)) break;
    }
    file.closeInto(out, msg::kListFile);
}

}  // namespace qel
