// The COM interfaces of the portable-device service and of byte streams, with every method
// in the SDK's slot order, so that each layout matches the platform's. Used where the
// toolchain has no header of its own for them (this machine; mingw-w64 for the device API).
#pragma once

#include "qel_types.h"

#if !defined(_WIN32)

// Lays down the calling contract of the COM interfaces as pure virtual classes without data, so
// that a method's position in its class is its vtable slot. Control runs from the device manager,
// which lists IDs, to a device opened with a value set, then to its content, and from there to the
// enumerator, the properties and the resources. Bulk data moves through streams, metadata through
// value sets and collections. Each object counts its own references: a pointer received through an
// out parameter is owned by the receiver, and ComPtr gives it back with Release.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected, so that deleting through an interface pointer does not compile and Release stays
    // the way to give an object up. Not virtual, because a virtual destructor would take vtable
    // slots and push each later method out of its place.
    ~IUnknown() = default;
};

// Single inheritance continues the base's table: IUnknown fills slots 0 to 2, so Read is slot 3
// and Write slot 4.
struct ISequentialStream : IUnknown {
    // A short read is no failure: the end of the stream may come back as S_OK or S_FALSE, so a
    // copy loop goes by the count in *read, not by the HRESULT alone.
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

// Adds slots 5 (Seek) to 13 (Clone). Inserting, dropping or reordering a declaration here also
// shifts the methods of IPortableDeviceDataStream, which start at slot 14.
struct IStream : ISequentialStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                             ULARGE_INTEGER* written) = 0;
    // For a stream that sends data to a device, this is the step that completes the transfer; its
    // result has to be checked even when each Write succeeded.
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) = 0;
    // Unless the flags ask for no name, the name in the STATSTG is a task-memory string that the
    // caller frees.
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* out, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** out) = 0;

protected:
    ~IStream() = default;
};

// A declaration is enough, since the value set only passes pointers to it; its methods cannot be
// called through this header.
struct IPropertyStore;

#endif  // !_WIN32

// The value set, key collection and property-variant collection: mingw-w64 declares these in
// portabledevicetypes.h, the SDK in PortableDeviceTypes.h.
#if !defined(_WIN32) || !(__has_include(<PortableDeviceTypes.h>) || __has_include(<portabledevicetypes.h>))

struct IPortableDeviceKeyCollection;
struct IPortableDevicePropVariantCollection;
// Stays an incomplete type in this header, unlike the two collections declared before it. The
// value set can pass pointers to it and keep its slots in order, but code that calls its methods,
// a ComPtr's Release included, will not compile against this declaration alone.
struct IPortableDeviceValuesCollection;

// The typed accessors come as set and get pairs, and their order is binding. SetStringValue, for
// example, is slot 7: three slots of IUnknown, then GetCount, GetAt, SetValue and GetValue in 3 to
// 6.
struct IPortableDeviceValues : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
    // The variant filled here may own memory or a reference and needs PropVariantClear.
    // UniquePropVariant does that, but its get() does not empty it first as ComPtr::put() does, so
    // a holder reused in a loop needs reset() before the next call.
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, const PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStringValue(REFPROPERTYKEY key, LPCWSTR value) = 0;
    // The string comes in COM task memory and is the caller's to free; TaskMem<WCHAR>::put() fits
    // this parameter.
    virtual HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSignedIntegerValue(REFPROPERTYKEY key, LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSignedIntegerValue(REFPROPERTYKEY key, LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFloatValue(REFPROPERTYKEY key, FLOAT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFloatValue(REFPROPERTYKEY key, FLOAT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetErrorValue(REFPROPERTYKEY key, HRESULT value) = 0;
    // Two results to tell apart: the returned HRESULT says whether the lookup worked, while *value
    // receives the error code stored under the key.
    virtual HRESULT STDMETHODCALLTYPE GetErrorValue(REFPROPERTYKEY key, HRESULT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetKeyValue(REFPROPERTYKEY key, REFPROPERTYKEY value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKeyValue(REFPROPERTYKEY key, PROPERTYKEY* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoolValue(REFPROPERTYKEY key, BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoolValue(REFPROPERTYKEY key, BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIUnknownValue(REFPROPERTYKEY key, IUnknown* value) = 0;
    // Hands out a counted reference, as do the getters below that return an interface; the caller
    // releases it.
    virtual HRESULT STDMETHODCALLTYPE GetIUnknownValue(REFPROPERTYKEY key, IUnknown** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGuidValue(REFPROPERTYKEY key, REFGUID value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGuidValue(REFPROPERTYKEY key, GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferValue(REFPROPERTYKEY key, BYTE* data, DWORD size) = 0;
    // The block is task memory for the caller to free, and its length in bytes is known only from
    // *size.
    virtual HRESULT STDMETHODCALLTYPE GetBufferValue(REFPROPERTYKEY key, BYTE** data, DWORD* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIPortableDeviceValuesValue(REFPROPERTYKEY key,
                                                                   IPortableDeviceValues* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIPortableDeviceValuesValue(REFPROPERTYKEY key,
                                                                   IPortableDeviceValues** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIPortableDevicePropVariantCollectionValue(
        REFPROPERTYKEY key, IPortableDevicePropVariantCollection* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIPortableDevicePropVariantCollectionValue(
        REFPROPERTYKEY key, IPortableDevicePropVariantCollection** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY key,
                                                                          IPortableDeviceKeyCollection* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY key,
                                                                          IPortableDeviceKeyCollection** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIPortableDeviceValuesCollectionValue(
        REFPROPERTYKEY key, IPortableDeviceValuesCollection* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIPortableDeviceValuesCollectionValue(
        REFPROPERTYKEY key, IPortableDeviceValuesCollection** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveValue(REFPROPERTYKEY key) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyValuesFromPropertyStore(IPropertyStore* store) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyValuesToPropertyStore(IPropertyStore* store) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;

protected:
    ~IPortableDeviceValues() = default;
};

// A PROPERTYKEY is a plain GUID and number, so GetAt leaves nothing to free, unlike the GetAt of
// the variant collection.
struct IPortableDeviceKeyCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE Add(REFPROPERTYKEY key) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAt(DWORD index) = 0;

protected:
    ~IPortableDeviceKeyCollection() = default;
};

struct IPortableDevicePropVariantCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Add(const PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetType(VARTYPE* vt) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChangeType(VARTYPE vt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAt(DWORD index) = 0;

protected:
    ~IPortableDevicePropVariantCollection() = default;
};

struct IPortableDeviceValuesCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, IPortableDeviceValues** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE Add(IPortableDeviceValues* values) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAt(DWORD index) = 0;

protected:
    ~IPortableDeviceValuesCollection() = default;
};

#endif  // value set and collections

// The device API proper: the SDK's PortableDeviceApi.h, which mingw-w64 lacks.
#if !defined(_WIN32) || !__has_include(<PortableDeviceApi.h>)

struct IPortableDeviceCapabilities;
// Named but not defined in this header, like IPortableDeviceCapabilities: enough to declare Advise
// and Capabilities in their slots, not to call into either type.
struct IPortableDeviceEventCallback;
struct IEnumPortableDeviceObjectIDs;
struct IPortableDeviceProperties;
struct IPortableDeviceResources;

struct IPortableDeviceManager : IUnknown {
    // Called twice: with null ids it reports the number of devices, then it fills an array of that
    // size with task-memory strings. The count may change between the calls. With TaskMemStrings
    // allocated for 3, a second answer of 2 makes own(2) free slots 0 and 1, and an answer of 5 is
    // cut to 3.
    virtual HRESULT STDMETHODCALLTYPE GetDevices(LPWSTR* ids, DWORD* count) = 0;
    // The manager keeps the list it read earlier, so a device attached since then shows up in
    // GetDevices only after this call.
    virtual HRESULT STDMETHODCALLTYPE RefreshDeviceList() = 0;
    // Here the buffer is the caller's, not task memory. The length counts characters, not bytes,
    // and goes both ways: capacity in, length out; a null buffer asks for the length needed.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceFriendlyName(LPCWSTR pnpId, WCHAR* buffer, DWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceDescription(LPCWSTR pnpId, WCHAR* buffer, DWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceManufacturer(LPCWSTR pnpId, WCHAR* buffer, DWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceProperty(LPCWSTR pnpId, LPCWSTR propertyName, BYTE* data,
                                                        DWORD* size, DWORD* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrivateDevices(LPWSTR* ids, DWORD* count) = 0;

protected:
    ~IPortableDeviceManager() = default;
};

struct IPortableDeviceContent;

// Open has to succeed before the content or the capabilities can be used; a device that is not
// open answers E_WPD_DEVICE_NOT_OPEN.
struct IPortableDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Open(LPCWSTR pnpId, IPortableDeviceValues* clientInfo) = 0;
    // Success only means that the command was delivered and answered; the driver's own verdict is
    // a value inside *results and has to be read separately.
    virtual HRESULT STDMETHODCALLTYPE SendCommand(DWORD flags, IPortableDeviceValues* parameters,
                                                  IPortableDeviceValues** results) = 0;
    virtual HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // The cookie is a task-memory string that identifies the registration. It is needed again for
    // Unadvise and freed by the caller.
    virtual HRESULT STDMETHODCALLTYPE Advise(DWORD flags, IPortableDeviceEventCallback* callback,
                                             IPortableDeviceValues* parameters, LPWSTR* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* pnpId) = 0;

protected:
    ~IPortableDevice() = default;
};

struct IPortableDeviceContent : IUnknown {
    // Lists the direct children of the parent only, so walking a whole tree takes one enumeration
    // per folder.
    virtual HRESULT STDMETHODCALLTYPE EnumObjects(DWORD flags, LPCWSTR parentId, IPortableDeviceValues* filter,
                                                  IEnumPortableDeviceObjectIDs** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Properties(IPortableDeviceProperties** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Transfer(IPortableDeviceResources** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesOnly(IPortableDeviceValues* values,
                                                                     LPWSTR* newId) = 0;
    // Creates the object in steps: this call hands out a stream, the caller writes the data in
    // blocks of about the suggested size, and Commit on that stream finishes the object. The new
    // ID is then read through IPortableDeviceDataStream.
    virtual HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesAndData(IPortableDeviceValues* values,
                                                                        IStream** data,
                                                                        DWORD* optimalWriteBufferSize,
                                                                        LPWSTR* cookie) = 0;
    // Options are PORTABLE_DEVICE_DELETE_NO_RECURSION (0) or PORTABLE_DEVICE_DELETE_WITH_RECURSION
    // (1). If some objects could not be deleted the answer is S_FALSE, which SUCCEEDED accepts, so
    // a caller that needs all of them gone compares with S_OK or reads the results.
    virtual HRESULT STDMETHODCALLTYPE Delete(DWORD options, IPortableDevicePropVariantCollection* ids,
                                             IPortableDevicePropVariantCollection** results) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectIDsFromPersistentUniqueIDs(
        IPortableDevicePropVariantCollection* uniqueIds, IPortableDevicePropVariantCollection** objectIds) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Move(IPortableDevicePropVariantCollection* ids, LPCWSTR destinationFolderId,
                                           IPortableDevicePropVariantCollection** results) = 0;
    virtual HRESULT STDMETHODCALLTYPE Copy(IPortableDevicePropVariantCollection* ids, LPCWSTR destinationFolderId,
                                           IPortableDevicePropVariantCollection** results) = 0;

protected:
    ~IPortableDeviceContent() = default;
};

struct IEnumPortableDeviceObjectIDs : IUnknown {
    // S_FALSE means fewer than wanted, not none. With 4 IDs left and 10 wanted, it returns S_FALSE
    // and *fetched is 4; those 4 still have to be handled and their task-memory strings freed
    // before the loop ends.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG wanted, LPWSTR* ids, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPortableDeviceObjectIDs** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;

protected:
    ~IEnumPortableDeviceObjectIDs() = default;
};

struct IPortableDeviceProperties : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSupportedProperties(LPCWSTR objectId,
                                                             IPortableDeviceKeyCollection** keys) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyAttributes(LPCWSTR objectId, REFPROPERTYKEY key,
                                                            IPortableDeviceValues** attributes) = 0;
    // A null key collection asks for all properties. S_FALSE means that some could not be read;
    // their entries in the set then hold an error code instead of a value, so each getter's result
    // needs its own check.
    virtual HRESULT STDMETHODCALLTYPE GetValues(LPCWSTR objectId, IPortableDeviceKeyCollection* keys,
                                                IPortableDeviceValues** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValues(LPCWSTR objectId, IPortableDeviceValues* values,
                                                IPortableDeviceValues** results) = 0;
    // Removes properties from the object, not the object itself; that is the Delete of
    // IPortableDeviceContent.
    virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR objectId, IPortableDeviceKeyCollection* keys) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;

protected:
    ~IPortableDeviceProperties() = default;
};

struct IPortableDeviceResources : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSupportedResources(LPCWSTR objectId,
                                                            IPortableDeviceKeyCollection** keys) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResourceAttributes(LPCWSTR objectId, REFPROPERTYKEY key,
                                                            IPortableDeviceValues** attributes) = 0;
    // Opens one resource of an object as a stream. The mode is an STGM access value, and
    // *optimalBufferSize suggests the block size for the Read calls.
    virtual HRESULT STDMETHODCALLTYPE GetStream(LPCWSTR objectId, REFPROPERTYKEY resource, DWORD mode,
                                                DWORD* optimalBufferSize, IStream** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR objectId, IPortableDeviceKeyCollection* keys) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateResource(IPortableDeviceValues* attributes, IStream** data,
                                                     DWORD* optimalWriteBufferSize, LPWSTR* cookie) = 0;

protected:
    ~IPortableDeviceResources() = default;
};

struct IPortableDeviceDataStream : IStream {
    // Has an answer only after Commit has succeeded, because the device assigns the ID when the
    // object is complete. The string is task memory for the caller to free.
    virtual HRESULT STDMETHODCALLTYPE GetObjectID(LPWSTR* objectId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;

protected:
    ~IPortableDeviceDataStream() = default;
};

// The bulk property requests: queued, then started; the results come through the callback,
// which the application implements.
struct IPortableDevicePropertiesBulkCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnStart(REFGUID context) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnProgress(REFGUID context, IPortableDeviceValuesCollection* results) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnEnd(REFGUID context, HRESULT status) = 0;

protected:
    ~IPortableDevicePropertiesBulkCallback() = default;
};

struct IPortableDevicePropertiesBulk : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueueGetValuesByObjectList(IPortableDevicePropVariantCollection* objectIds,
                                                                 IPortableDeviceKeyCollection* keys,
                                                                 IPortableDevicePropertiesBulkCallback* callback,
                                                                 GUID* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueGetValuesByObjectFormat(REFGUID format, LPCWSTR parentId, DWORD depth,
                                                                   IPortableDeviceKeyCollection* keys,
                                                                   IPortableDevicePropertiesBulkCallback* callback,
                                                                   GUID* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueSetValuesByObjectList(IPortableDeviceValuesCollection* values,
                                                                 IPortableDevicePropertiesBulkCallback* callback,
                                                                 GUID* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(REFGUID context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel(REFGUID context) = 0;

protected:
    ~IPortableDevicePropertiesBulk() = default;
};

#endif  // device API
