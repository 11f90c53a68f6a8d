// QelMtp_RemoveObject: one object deleted, never its children. A deletion the service reports
// as not wholly carried out is a failure. The HRESULT field always takes this operation's
// result.
#include "device/current_device.h"
#include "edit/edit.h"
#include "platform/holders.h"
#include "platform/wtext.h"

namespace qel {

namespace {
namespace msg {
QEL_OPENING_MESSAGES("RemoveObject");
constexpr WCHAR kCollection[] = QEL_TEXT(
    "RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:"
    "IPortableDevicePropVariantCollection");
constexpr WCHAR kCollectionNull[] = QEL_TEXT(
    "RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:"
    "IPortableDevicePropVariantCollection:NULL");
constexpr WCHAR kCopyId[] = QEL_TEXT(
    "RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:AtlAllocTaskWideString:NULL");
constexpr WCHAR kDelete[] =
    QEL_TEXT("RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:Delete");
constexpr WCHAR kDeleteNotOk[] =
    QEL_TEXT("RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:Delete:NOT S_OK");
}  // namespace msg

// A copy of `text` with its terminator in COM task memory; null for a null text, a byte count
// that would overflow, or a refusal of the allocator.
WCHAR* AllocTaskWideString(const WCHAR* text) noexcept {
    if (!text) return nullptr;
    const size_t length = WLength(text);
    if (length >= static_cast<size_t>(-1) / sizeof(WCHAR)) return nullptr;
    const size_t units = length + 1;
    WCHAR* copy = static_cast<WCHAR*>(CoTaskMemAlloc(units * sizeof(WCHAR)));
    if (!copy) return nullptr;
    for (size_t i = 0; i < units; ++i) copy[i] = text[i];
    return copy;
}
}  // namespace

void RemoveObject(const WCHAR* objectId) noexcept {
    Outcome out;
    // Released after the end in the reverse order: ids, content.
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IPortableDevicePropVariantCollection> ids;
    const auto end = out.EndReplacingAtScope();
    UniquePropVariant id;  // owns the ID copy; declared after the end, so cleared before it

    if (OpeningFailed(out, content, msg::kOpening)) return;

    if (out.Failed(CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IPortableDevicePropVariantCollection, ids.put_void()),
                   msg::kCollection))
        return;
    if (out.FailedIf(!ids, msg::kCollectionNull)) return;  // keeps the creation's own result

    id->vt = VT_LPWSTR;
    id->pwszVal = AllocTaskWideString(objectId);
    if (out.FailedIf(!id->pwszVal, E_OUTOFMEMORY, msg::kCopyId)) return;

    // The collection keeps a copy of its own. A refusal here has no text: the message stays as
    // it was.
    if (out.FailedWithoutText(ids->Add(id.get()))) return;

    // Never with recursion, and no per-object results.
    if (out.Failed(content->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, ids.get(), nullptr), msg::kDelete)) return;
    out.FailedIf(out.Result() != S_OK, msg::kDeleteNotOk);
}

}  // namespace qel
