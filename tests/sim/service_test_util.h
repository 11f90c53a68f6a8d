// Helpers of the device-service tests: COM on the test thread, and the short paths through the
// platform interfaces (open a device, enumerate, read properties, read and write streams).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated_data.h"
#include "platform/holders.h"
#include "platform/qel_platform.h"
#include "sim_fixture.h"

namespace servicetest {

using qel::ComPtr;

// Brackets each test with COM on its own thread, inside the lifetime of the simulator set up by
// the base. The helpers below are free functions that build on one another: NewDevice and OpenOn
// lead to OpenContent, and its content service is what the enumerating, reading and writing
// helpers take. Most return the HRESULT for the test to judge and use EXPECT only for the steps
// around it. Keep interface pointers local to the test body: a fixture member would be released
// after TearDown has closed COM.
class ServiceTest : public qeltest::SimFixture {
protected:
    void SetUp() override {
        qeltest::SimFixture::SetUp();
        // Accepts S_FALSE as well as S_OK: COM was already initialized on this thread, and that
        // call too must be balanced by CoUninitialize.
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, so COM closes while the simulator is still set up.
        CoUninitialize();
        qeltest::SimFixture::TearDown();
    }
};

// Widens byte by byte, which is right for ASCII only; a UTF-8 sequence would turn into one wrong
// unit per byte.
inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Joins surrogate pairs and encodes a lone surrogate as if it were a character, so no input is
// refused or replaced: a single D800 becomes ED A0 80.
inline std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // stays alone. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600, and ++i skips
        // the low half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        // The limits are what one, two and three bytes can carry: 7, 11 and 16 bits. 0x1F600 needs
        // the last branch and gives F0 9F 98 80.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline ComPtr<IPortableDeviceValues> NewValues() {
    ComPtr<IPortableDeviceValues> values;
    // EXPECT and not ASSERT, here and in the other helpers that return a value, because a failing
    // ASSERT returns without one.
    EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                               values.put_void()),
              S_OK);
    return values;
}

// The library's client information; GENERIC_READ added for a read-only open.
inline ComPtr<IPortableDeviceValues> ClientInfo(bool readOnly) {
    auto info = NewValues();
    info->SetStringValue(WPD_CLIENT_NAME, u"ServiceTest");
    info->SetUnsignedIntegerValue(WPD_CLIENT_MAJOR_VERSION, 1);
    // For a normal open the key is left out entirely, not set to some other access.
    if (readOnly) info->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, GENERIC_READ);
    return info;
}

// Each call gives a new device that is not yet open, so a test can hold several side by side.
inline ComPtr<IPortableDevice> NewDevice() {
    ComPtr<IPortableDevice> device;
    EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceFTM, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDevice,
                               device.put_void()),
              S_OK);
    return device;
}

inline HRESULT OpenOn(IPortableDevice* device, const std::u16string& pnpId, bool readOnly = false) {
    // The temporary client information lives until the end of this statement, so its pointer is
    // valid throughout Open.
    return device->Open(pnpId.c_str(), ClientInfo(readOnly).get());
}

// An opened device's content service; fails the test when the open is refused.
inline ComPtr<IPortableDeviceContent> OpenContent(const std::u16string& pnpId, bool readOnly = false) {
    // This reference is dropped on return; callers keep only the content service and go on using
    // it without the device pointer.
    auto device = NewDevice();
    ComPtr<IPortableDeviceContent> content;
    EXPECT_EQ(OpenOn(device.get(), pnpId, readOnly), S_OK);
    EXPECT_EQ(device->Content(content.put()), S_OK);
    return content;
}

// Next batches of `wanted`, with the result of each call.
struct Batch {
    // Kept for each call so that tests can check where S_OK gives way to the end of the list or to
    // an error.
    HRESULT hr;
    std::vector<std::u16string> ids;
};
inline std::vector<Batch> Enumerate(IPortableDeviceContent* content, const std::u16string& parent, ULONG wanted) {
    ComPtr<IEnumPortableDeviceObjectIDs> ids;
    std::vector<Batch> batches;
    EXPECT_EQ(content->EnumObjects(0, parent.c_str(), nullptr, ids.put()), S_OK);
    // A refused enumeration gives no batches at all, unlike an empty parent, which gives at least
    // one.
    if (!ids) return batches;
    // Bounds the loop, so an enumerator that never reports its end cannot hang the test run.
    for (int guard = 0; guard < 1000; ++guard) {
        std::vector<LPWSTR> slots(wanted, nullptr);
        ULONG fetched = 0;
        Batch batch;
        batch.hr = ids->Next(wanted, slots.data(), &fetched);
        // Limited by both counts, so a fetched value larger than the request cannot lead past the
        // slots.
        for (ULONG i = 0; i < fetched && i < wanted; ++i) {
            // The text is copied before its task memory is freed on the next line.
            batch.ids.emplace_back(slots[i]);
            CoTaskMemFree(slots[i]);
        }
        batches.push_back(batch);
        // The batch is stored before this check, because the last one can still carry ids: by the
        // COM enumerator rules, 3 children asked for 16 at a time arrive together with S_FALSE.
        if (batch.hr != S_OK) break;
    }
    return batches;
}

// Flattens the batches in order and drops their results; a test that cares how the enumeration
// ended should call Enumerate.
inline std::vector<std::u16string> Children(IPortableDeviceContent* content, const std::u16string& parent) {
    std::vector<std::u16string> all;
    for (const Batch& batch : Enumerate(content, parent, 16)) all.insert(all.end(), batch.ids.begin(), batch.ids.end());
    return all;
}

// GetValues for the given keys (all of the object's properties when empty).
inline HRESULT GetValues(IPortableDeviceContent* content, const std::u16string& id,
                         const std::vector<PROPERTYKEY>& keys, ComPtr<IPortableDeviceValues>* values) {
    ComPtr<IPortableDeviceProperties> properties;
    EXPECT_EQ(content->Properties(properties.put()), S_OK);
    ComPtr<IPortableDeviceKeyCollection> collection;
    // With no keys the collection pointer stays null, and that is what asks for all properties; an
    // empty collection is never passed.
    if (!keys.empty()) {
        EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPortableDeviceKeyCollection, collection.put_void()),
                  S_OK);
        for (const PROPERTYKEY& key : keys) collection->Add(key);
    }
    // S_FALSE counts as success here and means that some of the keys hold an error entry.
    return properties->GetValues(id.c_str(), collection.get(), values->put());
}

// A string property, or "<0x...>" with the failure of the get.
inline std::u16string StringValue(IPortableDeviceValues* values, REFPROPERTYKEY key) {
    qel::TaskMem<WCHAR> text;
    HRESULT hr = values->GetStringValue(key, text.put());
    if (FAILED(hr)) {
        // "<0x80070490>" takes 12 characters and the terminator, so 16 are enough.
        char buf[16];
        std::snprintf(buf, sizeof buf, "<0x%08X>", static_cast<unsigned>(hr));
        return U16(buf);
    }
    // A get that succeeds with a null text is shown as an empty string.
    return text.get() ? std::u16string(text.get()) : std::u16string();
}

inline std::u16string Name(IPortableDeviceContent* content, const std::u16string& id) {
    ComPtr<IPortableDeviceValues> values;
    GetValues(content, id, {WPD_OBJECT_NAME}, &values);
    return values ? StringValue(values.get(), WPD_OBJECT_NAME) : u"<none>";
}

// The whole default resource of an object.
inline HRESULT ReadAll(IPortableDeviceContent* content, const std::u16string& id, std::string* bytes,
                       DWORD* optimal = nullptr) {
    ComPtr<IPortableDeviceResources> resources;
    EXPECT_EQ(content->Transfer(resources.put()), S_OK);
    ComPtr<IStream> stream;
    DWORD size = 0;
    HRESULT hr = resources->GetStream(id.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &size, stream.put());
    // Stored before the failure check, so the caller's variable is set even when no stream was
    // given.
    if (optimal) *optimal = size;
    if (FAILED(hr)) return hr;
    // Cleared only once the stream is open: a refused open leaves the caller's bytes alone, while
    // a read that fails later leaves those read so far.
    bytes->clear();
    char buffer[4096];
    for (;;) {
        ULONG read = 0;
        hr = stream->Read(buffer, sizeof buffer, &read);
        if (FAILED(hr)) return hr;
        // Only a read of zero bytes ends the loop; a short read is appended and reading goes on.
        if (read == 0) return S_OK;
        bytes->append(buffer, read);
    }
}

// Creates an object with data: the stream, not yet committed.
inline HRESULT StartUpload(IPortableDeviceContent* content, const std::u16string& parent, const std::u16string& name,
                           ComPtr<IStream>* stream, uint64_t announced = 0) {
    // The announced size is the caller's to choose and may differ from what is written later. The
    // type and format are fixed, whatever the name.
    auto values = NewValues();
    values->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
    values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, announced);
    values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
    values->SetStringValue(WPD_OBJECT_NAME, name.c_str());
    values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_DOCUMENT);
    values->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_TEXT);
    DWORD optimal = 0;
    return content->CreateObjectWithPropertiesAndData(values.get(), stream->put(), &optimal, nullptr);
}

// Uploads `bytes` and commits: the result of the first call that failed, else Commit's.
inline HRESULT Upload(IPortableDeviceContent* content, const std::u16string& parent, const std::u16string& name,
                      const std::string& bytes, std::u16string* newId = nullptr) {
    ComPtr<IStream> stream;
    HRESULT hr = StartUpload(content, parent, name, &stream, bytes.size());
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    // All the bytes go in one Write. A failure here returns without a Commit, and the stream is
    // released uncommitted.
    if (FAILED(hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written))) return hr;
    if (FAILED(hr = stream->Commit(STGC_DEFAULT))) return hr;
    // Asked for only after Commit, when the object has been created and has an id; the id comes
    // from the data stream interface of the same stream.
    if (newId) {
        ComPtr<IPortableDeviceDataStream> data;
        EXPECT_EQ(stream->QueryInterface(IID_IPortableDeviceDataStream, data.put_void()), S_OK);
        qel::TaskMem<WCHAR> id;
        EXPECT_EQ(data->GetObjectID(id.put()), S_OK);
        *newId = id.get();
    }
    return hr;
}

inline HRESULT CreateFolder(IPortableDeviceContent* content, const std::u16string& parent, const std::u16string& name,
                            std::u16string* newId = nullptr) {
    // A folder has no data, so there is no size to announce and no stream to commit; the one call
    // creates it.
    auto values = NewValues();
    values->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
    values->SetStringValue(WPD_OBJECT_NAME, name.c_str());
    values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER);
    qel::TaskMem<WCHAR> id;
    HRESULT hr = content->CreateObjectWithPropertiesOnly(values.get(), id.put());
    // Without an id from the service the caller's string keeps its old value.
    if (newId && id.get()) *newId = id.get();
    return hr;
}

inline HRESULT Rename(IPortableDeviceContent* content, const std::u16string& id, const std::u16string& name,
                      ComPtr<IPortableDeviceValues>* results = nullptr) {
    ComPtr<IPortableDeviceProperties> properties;
    EXPECT_EQ(content->Properties(properties.put()), S_OK);
    auto values = NewValues();
    // Both names are set together, so the file name and the display name do not drift apart.
    values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
    values->SetStringValue(WPD_OBJECT_NAME, name.c_str());
    // Receives the results for each property when the caller does not want them.
    ComPtr<IPortableDeviceValues> local;
    return properties->SetValues(id.c_str(), values.get(), results ? results->put() : local.put());
}

inline HRESULT Delete(IPortableDeviceContent* content, const std::vector<std::u16string>& ids, DWORD options = 0) {
    ComPtr<IPortableDevicePropVariantCollection> collection;
    EXPECT_EQ(CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPortableDevicePropVariantCollection, collection.put_void()),
              S_OK);
    for (const std::u16string& id : ids) {
        PROPVARIANT v{};
        v.vt = VT_LPWSTR;
        // Borrows the buffer of the string, so this variant must not be cleared: that would free
        // memory which COM did not allocate.
        v.pwszVal = const_cast<LPWSTR>(id.c_str());
        collection->Add(&v);  // the collection copies
    }
    // No results collection is requested, so the returned HRESULT is all a test learns. The
    // default option 0 means deletion without recursion.
    return content->Delete(options, collection.get(), nullptr);
}

using qeltest::PatternByte;

}  // namespace servicetest
