// ReadObjectProperties: the seven properties of one object in one GetValues request, turned
// into plain values. Inner routine: it stores its request result in the HRESULT field on
// every call and writes its own messages, never the StatusCode.
#include "catalogue/object_properties.h"
#include "platform/wtext.h"
#include "status/outcome.h"

namespace qel {

namespace {

namespace msg {
constexpr WCHAR kProperties[] = QEL_TEXT("ReadObjectProperties:IPortableDeviceContent:Properties");
constexpr WCHAR kAddParentId[] =
    QEL_TEXT("ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_PARENT_ID");
constexpr WCHAR kAddOriginalFileName[] = QEL_TEXT(
    "ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_ORIGINAL_FILE_NAME");
constexpr WCHAR kAddName[] =
    QEL_TEXT("ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_NAME");
constexpr WCHAR kAddPersistentUniqueId[] = QEL_TEXT(
    "ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_PERSISTENT_UNIQUE_ID");
constexpr WCHAR kAddFormat[] =
    QEL_TEXT("ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_FORMAT");
constexpr WCHAR kAddContentType[] =
    QEL_TEXT("ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_CONTENT_TYPE");
constexpr WCHAR kAddSize[] =
    QEL_TEXT("ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_SIZE");
constexpr WCHAR kGetValues[] =
    QEL_TEXT("ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:GetValues");
}  // namespace msg

struct KeyToAdd {
    const PROPERTYKEY& key;
    const WCHAR* failure;
};

// The order in which the keys go into the one collection: the slots' order.
const KeyToAdd kKeys[kPropertySlots] = {
    {WPD_OBJECT_PARENT_ID, msg::kAddParentId},
    {WPD_OBJECT_ORIGINAL_FILE_NAME, msg::kAddOriginalFileName},
    {WPD_OBJECT_NAME, msg::kAddName},
    {WPD_OBJECT_PERSISTENT_UNIQUE_ID, msg::kAddPersistentUniqueId},
    {WPD_OBJECT_FORMAT, msg::kAddFormat},
    {WPD_OBJECT_CONTENT_TYPE, msg::kAddContentType},
    {WPD_OBJECT_SIZE, msg::kAddSize},
};

constexpr int kGuidTextCapacity = 64;

// All 16 bytes, as the platform compares GUIDs.
bool SameGuid(const GUID& a, const GUID& b) noexcept {
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(&a);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof(GUID); ++i)
        if (pa[i] != pb[i]) return false;
    return true;
}

// A text property into its field. The field is emptied first, so a read that fails, or
// yields no text, never leaves the previous object's text behind in reused storage.
void ReadText(const PropertySources& sources, PropertySlot slot, WCHAR (&field)[kTextFieldCapacity]) noexcept {
    field[0] = 0;
    IPortableDeviceValues* values = sources.set[slot];
    if (values == nullptr) return;
    TaskMem<WCHAR> text;  // set to null before the read; freed on both paths
    if (SUCCEEDED(values->GetStringValue(PropertyKey(slot), text.put())) && text.get() != nullptr)
        WCopy(field, text.get());
}

bool ReadGuid(const PropertySources& sources, PropertySlot slot, GUID& guid) noexcept {
    IPortableDeviceValues* values = sources.set[slot];
    return values != nullptr && SUCCEEDED(values->GetGuidValue(PropertyKey(slot), &guid));
}

// The registry form of a GUID, through a local buffer; empty should the formatting fail.
void GuidText(const GUID& guid, WCHAR (&field)[kTextFieldCapacity]) noexcept {
    field[0] = 0;
    WCHAR text[kGuidTextCapacity] = {};
    if (StringFromGUID2(guid, text, kGuidTextCapacity) > 0) WCopy(field, text);
}

}  // namespace

const PROPERTYKEY& PropertyKey(PropertySlot slot) noexcept { return kKeys[slot].key; }

void ReadPropertyValues(const PropertySources& sources, ObjectProperties& properties) noexcept {
    ReadText(sources, ParentIdSlot, properties.ParentId);

    // The file name first; the object name only when it yields no text.
    ReadText(sources, OriginalFileNameSlot, properties.Name);
    if (properties.Name[0] == 0) ReadText(sources, NameSlot, properties.Name);

    ReadText(sources, PersistentUniqueIdSlot, properties.PersistentUniqueId);

    properties.IsFolder = false;
    properties.ContentType[0] = 0;
    GUID contentType = GUID_NULL;
    if (ReadGuid(sources, ContentTypeSlot, contentType)) {
        // A functional object (a storage) is listed as a folder too.
        properties.IsFolder = SameGuid(contentType, WPD_CONTENT_TYPE_FOLDER) ||
                              SameGuid(contentType, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
        GuidText(contentType, properties.ContentType);
    }

    properties.Format[0] = 0;
    GUID format = GUID_NULL;
    if (ReadGuid(sources, FormatSlot, format)) GuidText(format, properties.Format);

    properties.Size = 0;
    ULONGLONG size = 0;
    IPortableDeviceValues* sizeSet = sources.set[SizeSlot];
    if (sizeSet != nullptr && SUCCEEDED(sizeSet->GetUnsignedLargeIntegerValue(PropertyKey(SizeSlot), &size)))
        properties.Size = size;
}

bool ReadObjectProperties(const WCHAR* objectId, IPortableDeviceContent* content, ObjectProperties& properties,
                          const WCHAR** failedStep) noexcept {
    // Released after the end in the reverse order: values, keys, deviceProperties, contentRef.
    ComPtr<IPortableDeviceContent> contentRef;
    contentRef.attach(content);  // taken over from the caller
    ComPtr<IPortableDeviceProperties> deviceProperties;
    ComPtr<IPortableDeviceKeyCollection> keys;
    ComPtr<IPortableDeviceValues> values;
    Outcome out;
    const auto end = out.StoreResultAtScope();
    // A failed step: its message for the caller (none for the key collection), and false.
    const auto failed = [failedStep](const WCHAR* step) noexcept {
        if (failedStep != nullptr) *failedStep = step;
        return false;
    };

    // Nothing to ask: the Properties step fails without a call.
    if (out.FailedIf(!contentRef, E_POINTER, msg::kProperties)) return failed(msg::kProperties);
    if (out.Failed(contentRef->Properties(deviceProperties.put()), deviceProperties, msg::kProperties))
        return failed(msg::kProperties);

    // Its failure has no message of its own: the buffer keeps what it held.
    if (out.FailedWithoutText(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IPortableDeviceKeyCollection, keys.put_void()),
                              keys))
        return failed(nullptr);

    // A key that cannot be added is reported and left out; the request still goes ahead.
    for (const KeyToAdd& k : kKeys)
        if (FAILED(keys->Add(k.key))) status::WriteMessage(k.failure);

    if (out.Failed(deviceProperties->GetValues(objectId, keys.get(), values.put()), values, msg::kGetValues))
        return failed(msg::kGetValues);

    if (failedStep != nullptr) *failedStep = nullptr;
    PropertySources sources;
    sources.all(values.get());
    ReadPropertyValues(sources, properties);
    return true;
}

}  // namespace qel
