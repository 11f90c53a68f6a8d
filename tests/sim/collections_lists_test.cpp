// The simulated key collection and property-variant collection, through CoCreateInstance,
// their interfaces and the control API.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "com_fixture.h"
#include "platform/holders.h"
#include "platform/qel_platform.h"

namespace {

using qel::ComPtr;
using qel::UniquePropVariant;
using nlohmann::json;

class ListsTest : public simtest::ComFixture {
protected:
    // A failed creation is reported but does not stop the test, which then gets an empty pointer.
    static ComPtr<IPortableDeviceKeyCollection> NewKeys() {
        ComPtr<IPortableDeviceKeyCollection> p;
        EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPortableDeviceKeyCollection, p.put_void()),
                  S_OK);
        return p;
    }
    static ComPtr<IPortableDevicePropVariantCollection> NewVariants() {
        ComPtr<IPortableDevicePropVariantCollection> p;
        EXPECT_EQ(CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPortableDevicePropVariantCollection, p.put_void()),
                  S_OK);
        return p;
    }
    // The contents of a collection as the log describes it: passed to a value set.
    template <typename Collection>
    static json Described(Collection* collection, HRESULT (STDMETHODCALLTYPE IPortableDeviceValues::*set)(
                                                      REFPROPERTYKEY, Collection*)) {
        // The collection is set as a value in a fresh value set, only because the log writes out
        // the arguments of that call. The key WPD_OBJECT_NAME has no bearing on the result.
        ComPtr<IPortableDeviceValues> holder;
        EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPortableDeviceValues, holder.put_void()),
                  S_OK);
        // With the log cleared, the first Set entry found below is the one made here. Entries from
        // before are lost, so a test that needs them must read the log first.
        QelMtpSim_ClearCallLog();
        EXPECT_EQ((holder.get()->*set)(WPD_OBJECT_NAME, collection), S_OK);
        for (const json& e : json::parse(qeltest::CallLog()))
            if (e["call"].get<std::string>().rfind("IPortableDeviceValues::Set", 0) == 0) return e["args"]["value"];
        return json();
    }
};

// Only borrows the text, which must outlive the variant. It is not task memory, so the result must
// never be passed to PropVariantClear. The cast is needed because pwszVal is not const.
PROPVARIANT StringView(const char16_t* text) {
    PROPVARIANT v{};
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<char16_t*>(text);
    return v;
}

TEST_F(ListsTest, KeysKeepTheirOrderAndDuplicates) {
    auto keys = NewKeys();
    for (const PROPERTYKEY& k : {WPD_OBJECT_PARENT_ID, WPD_OBJECT_NAME, WPD_OBJECT_SIZE, WPD_OBJECT_NAME})
        ASSERT_EQ(keys->Add(k), S_OK);
    // Takes out WPD_OBJECT_SIZE, so the second WPD_OBJECT_NAME moves from index 3 to 2 and index 3
    // is past the end.
    ASSERT_EQ(keys->RemoveAt(2), S_OK);
    EXPECT_EQ(keys->RemoveAt(3), E_INVALIDARG);

    DWORD count = 0;
    ASSERT_EQ(keys->GetCount(&count), S_OK);
    ASSERT_EQ(count, 3u);
    PROPERTYKEY key{};
    ASSERT_EQ(keys->GetAt(2, &key), S_OK);
    EXPECT_EQ(key.pid, WPD_OBJECT_NAME.pid);
    EXPECT_EQ(keys->GetAt(3, &key), E_INVALIDARG);
    EXPECT_EQ(keys->GetAt(0, nullptr), E_POINTER);
    EXPECT_EQ(keys->GetCount(nullptr), E_POINTER);

    // An unknown key is named by its fmtid and pid.
    const PROPERTYKEY custom{WPD_CONTENT_TYPE_FOLDER, 77};
    // The folder GUID serves here just as an fmtid that forms no known key together with pid 77.
    ASSERT_EQ(keys->Add(custom), S_OK);
    EXPECT_EQ(Described(keys.get(), &IPortableDeviceValues::SetIPortableDeviceKeyCollectionValue),
              json::parse(R"(["WPD_OBJECT_PARENT_ID", "WPD_OBJECT_NAME", "WPD_OBJECT_NAME",
                             "{27E2E392-A111-48E0-AB0C-E17705A05F85}:77"])"));

    ASSERT_EQ(keys->Clear(), S_OK);
    ASSERT_EQ(keys->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(ListsTest, KeyCollectionCallsAreLoggedAndFailable) {
    auto keys = NewKeys();
    qeltest::AddFault("IPortableDeviceKeyCollection::Add", 2, "0x8007000E");
    // Add hands out no object that could be null, so this kind of fault is refused and the one set
    // above stays the only one.
    EXPECT_EQ(QelMtpSim_AddFault("IPortableDeviceKeyCollection::Add", 1, "null"), -1);
    QelMtpSim_ClearCallLog();
    EXPECT_EQ(keys->Add(WPD_OBJECT_NAME), S_OK);
    EXPECT_EQ(keys->Add(WPD_OBJECT_SIZE), E_OUTOFMEMORY);
    PROPERTYKEY key{};
    EXPECT_EQ(keys->GetAt(0, &key), S_OK);
    DWORD count = 0;
    EXPECT_EQ(keys->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    const json log = json::parse(qeltest::CallLog());
    // Two Add calls, GetAt and GetCount: the failed Add is logged too, although it added nothing
    // and the count stays 1.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["call"], "IPortableDeviceKeyCollection::Add");
    EXPECT_EQ(log[0]["args"]["key"], "WPD_OBJECT_NAME");
    EXPECT_EQ(log[1]["result"], "0x8007000E");
    EXPECT_EQ(log[2]["call"], "IPortableDeviceKeyCollection::GetAt");
    EXPECT_EQ(log[2]["args"], json::parse(R"({"index": 0, "key": "WPD_OBJECT_NAME"})"));
    EXPECT_EQ(log[3]["args"]["count"], 1);
    EXPECT_EQ(log[3]["object"], log[0]["object"]);
}

TEST_F(ListsTest, VariantsAreCopiedInAndOut) {
    auto ids = NewVariants();
    std::u16string text = u"o12";
    PROPVARIANT given = StringView(text.data());
    ASSERT_EQ(ids->Add(&given), S_OK);
    text[0] = u'X';  // the collection kept its own copy
    PROPVARIANT number{};
    number.vt = VT_UI8;
    number.uhVal.QuadPart = 1ull << 33;
    ASSERT_EQ(ids->Add(&number), S_OK);
    EXPECT_EQ(ids->Add(nullptr), E_POINTER);
    // The base for the checks below. GetAt raises it by one for the copied string, and leaving the
    // block frees that copy; RemoveAt(0) later frees the collection's own string and takes it to
    // held - 1.
    const int64_t held = QelMtpSim_GetCounter("taskmem");

    {
        UniquePropVariant out;
        ASSERT_EQ(ids->GetAt(0, out.get()), S_OK);
        ASSERT_EQ(out->vt, VT_LPWSTR);
        EXPECT_EQ(std::u16string(out->pwszVal), u"o12");
        EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), held + 1);  // the caller's copy
    }
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), held);
    UniquePropVariant out;
    EXPECT_EQ(ids->GetAt(2, out.get()), E_INVALIDARG);
    EXPECT_EQ(out->vt, VT_EMPTY);
    EXPECT_EQ(ids->GetAt(0, nullptr), E_POINTER);

    // 1 << 33 is 8589934592, more than 32 bits can hold, so a value cut short would show here.
    EXPECT_EQ(Described(ids.get(), &IPortableDeviceValues::SetIPortableDevicePropVariantCollectionValue),
              json::parse(R"(["o12", 8589934592])"));

    ASSERT_EQ(ids->RemoveAt(0), S_OK);
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), held - 1);
    EXPECT_EQ(ids->RemoveAt(1), E_INVALIDARG);
    // out can be used again because the refused GetAt left it VT_EMPTY, so no content is
    // overwritten without being freed.
    ASSERT_EQ(ids->GetAt(0, out.get()), S_OK);
    EXPECT_EQ(out->vt, VT_UI8);
    ASSERT_EQ(ids->Clear(), S_OK);
    DWORD count = 9;
    ASSERT_EQ(ids->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(ListsTest, VariantTypeIsTheSharedKind) {
    auto ids = NewVariants();
    // Starts with another type, so that VT_EMPTY below must have been written by GetType.
    VARTYPE vt = VT_UI4;
    ASSERT_EQ(ids->GetType(&vt), S_OK);
    EXPECT_EQ(vt, VT_EMPTY);
    EXPECT_EQ(ids->ChangeType(VT_LPWSTR), S_OK);  // nothing to convert

    PROPVARIANT a = StringView(u"a");
    PROPVARIANT b = StringView(u"b");
    ASSERT_EQ(ids->Add(&a), S_OK);
    ASSERT_EQ(ids->Add(&b), S_OK);
    ASSERT_EQ(ids->GetType(&vt), S_OK);
    EXPECT_EQ(vt, VT_LPWSTR);
    EXPECT_EQ(ids->ChangeType(VT_LPWSTR), S_OK);
    EXPECT_EQ(ids->ChangeType(VT_UI4), E_NOTIMPL);
    ASSERT_EQ(ids->GetType(&vt), S_OK);
    EXPECT_EQ(vt, VT_LPWSTR);  // unchanged by the refused conversion
    EXPECT_EQ(ids->GetType(nullptr), E_POINTER);

    PROPVARIANT error{};
    error.vt = VT_ERROR;
    error.scode = E_ACCESSDENIED;
    // Add accepts a variant of another kind than those held; only GetType then fails, as there is
    // no shared type left to report.
    ASSERT_EQ(ids->Add(&error), S_OK);
    EXPECT_EQ(ids->GetType(&vt), DISP_E_TYPEMISMATCH);
}

TEST_F(ListsTest, UnsupportedOrIncompleteVariantsAreRefused) {
    auto ids = NewVariants();
    PROPVARIANT nullString = StringView(nullptr);
    PROPVARIANT oddTag{};
    oddTag.vt = VT_VECTOR | VT_LPWSTR;
    EXPECT_EQ(ids->Add(&nullString), E_INVALIDARG);
    EXPECT_EQ(ids->Add(&oddTag), E_INVALIDARG);
    // Starts at 9, so the 0 must come from GetCount and shows that neither refused variant was
    // kept.
    DWORD count = 9;
    ASSERT_EQ(ids->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(ListsTest, NestedReferencesAreReleasedWithTheCollection) {
    auto ids = NewVariants();
    auto keys = NewKeys();
    PROPVARIANT held{};
    held.vt = VT_UNKNOWN;
    // Borrowed from keys without a reference of its own. Add has to take one, or the reset below
    // would destroy the key collection while ids still points to it.
    held.punkVal = keys.get();
    ASSERT_EQ(ids->Add(&held), S_OK);
    keys.reset();
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 2);  // the collection's reference keeps it
    {
        // GetAt hands out a further reference, which out and again release at the end of the
        // block. Only the reference held by ids is left, so the final count of 0 shows that it was
        // released with the collection.
        UniquePropVariant out;
        ASSERT_EQ(ids->GetAt(0, out.get()), S_OK);
        ComPtr<IPortableDeviceKeyCollection> again;
        ASSERT_EQ(out->punkVal->QueryInterface(IID_IPortableDeviceKeyCollection, again.put_void()), S_OK);
    }
    ids.reset();
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
}

}  // namespace
