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
QEL_LIST_FILE_MESSAGES("GetDevices");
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

// The devices' IDs into `ids`, zero-filled so that a slot the service does not fill stays null.
// A device that claims more than the array holds has filled the array: `filled` is the IDs the
// service handed out, bounded by the array. True when the operation ends here.
bool IdsFailed(Outcome& out, IPortableDeviceManager* manager, DWORD count, TaskMemStrings& ids,
               DWORD& filled) noexcept {
    if (out.FailedIf(!ids.allocate(count), msg::kNoIdArray)) return true;
    DWORD fetched = count;
    if (out.Failed(manager->GetDevices(ids.get(), &fetched), msg::kFetch)) return true;
    filled = fetched < count ? fetched : count;
    ids.own(filled);
    DWORD present = 0;
    while (present < filled && ids[present] != nullptr) ++present;
    return out.FailedIf(present < filled, E_UNEXPECTED, msg::kFetch);
}

// One line a device, its three names read into reused columns. A line that cannot be printed
// ends the list: the close reports it.
void WriteDevices(ListFile& file, IPortableDeviceManager* manager, const TaskMemStrings& ids, DWORD filled) noexcept {
    WCHAR friendlyName[kColumnCapacity] = {};
    WCHAR manufacturer[kColumnCapacity] = {};
    WCHAR description[kColumnCapacity] = {};
    for (DWORD i = 0; i < filled; ++i) {
        QueryName(manager, &IPortableDeviceManager::GetDeviceFriendlyName, ids[i], friendlyName);
        QueryName(manager, &IPortableDeviceManager::GetDeviceManufacturer, ids[i], manufacturer);
        QueryName(manager, &IPortableDeviceManager::GetDeviceDescription, ids[i], description);
        if (!file.writeLine(kLineFormat, ids[i], friendlyName, manufacturer, description)) return;
    }
}

}  // namespace

void GetDevices(const WCHAR* deviceListPath) noexcept {
    Outcome out;
    ComPtr<IPortableDeviceManager> manager;  // released after the end
    const auto end = out.EndAtScope();
    // Declared after the end: every ID the service handed out goes back to the task allocator,
    // then the array, before the end is recorded.
    TaskMemStrings ids;
    ListFile file;
    DWORD count = 0;
    DWORD filled = 0;

    if (out.Failed(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IPortableDeviceManager, manager.put_void()),
                   manager, msg::kManager))
        return;
    if (out.Failed(manager->GetDevices(nullptr, &count), msg::kCount)) return;
    if (count == 0) {
        out.Warn(msg::kNoDevice);
        return;
    }
    if (IdsFailed(out, manager.get(), count, ids, filled)) return;
    if (file.openFailed(out, deviceListPath, msg::kListFile)) return;
    WriteDevices(file, manager.get(), ids, filled);
    file.closeInto(out, msg::kListFile);
}

}  // namespace qel
