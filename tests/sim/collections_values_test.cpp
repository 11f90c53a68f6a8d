// The simulated value set (CLSID_PortableDeviceValues), through CoCreateInstance, its
// interface and the control API: kinds, order, the answers of its gets, task memory, the call
// log, faults and detached sets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "call_log.h"
#include "com_fixture.h"
#include "platform/holders.h"
#include "platform/qel_platform.h"
#include "results.h"

namespace {

using qel::ComPtr;
using qel::UniquePropVariant;
using nlohmann::json;

// Drives property sets of the simulated runtime through COM calls and compares what comes back
// with what was stored. A test makes its sets with the factory helpers, which go through
// CoCreateInstance, then works on the raw interface. Results are judged from three sides: the
// returned codes and out-values, the "objects" and "taskmem" counters, and the JSON call log.
// Counter checks depend on holders being released first, and log checks on clearing the log after
// the setup calls. The base fixture puts the thread in an apartment before the test body runs,
// which CoCreateInstance needs.
class ValuesTest : public simtest::ComFixture {
protected:
    template <typename T>
    static ComPtr<T> Create(REFCLSID clsid, REFIID iid) {
        // The checks below are EXPECT and not ASSERT because a fatal assertion needs a function
        // returning void. After a failed creation the caller therefore receives an empty pointer
        // and carries on with it.
        ComPtr<T> p;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void()), S_OK);
        EXPECT_TRUE(p);
        return p;
    }
    static ComPtr<IPortableDeviceValues> NewValues() {
        return Create<IPortableDeviceValues>(CLSID_PortableDeviceValues, IID_IPortableDeviceValues);
    }

    // The log entries of one call name, in order.
    static std::vector<json> Entries(const std::string& call) {
        return qeltest::calls::Entries(qeltest::calls::Log(), call);
    }
};

// One typed pair: how to set the value, the kind it is stored with, and a check of the typed
// get that reads it back.
struct KindCase {
    const char* name;
    // Compared with the tag the untyped GetValue reports, so it is the stored kind and not the C++
    // type of the setter's argument: a property key, for example, is expected as VT_BLOB.
    VARTYPE vt;
    std::function<HRESULT(IPortableDeviceValues*, REFPROPERTYKEY)> set;
    // Returns void so that the lambdas can use ASSERT. A fatal failure there leaves the lambda
    // only; the test that called it goes on with its next step.
    std::function<void(IPortableDeviceValues*, REFPROPERTYKEY)> check;
};

// Starts with a zero byte and goes past 0x7F, so a copy that stopped at a terminator or went
// through a text conversion would not compare equal.
BYTE g_bytes[] = {0x00, 0x7F, 0x80, 0xFF};

// The pointer is borrowed: the IUnknown lambdas capture it by value without adding a reference, so
// the caller must keep the object alive while it uses the returned cases.
std::vector<KindCase> KindCases(IUnknown* nested) {
    return {
        {"String", VT_LPWSTR, [](auto* v, auto& k) { return v->SetStringValue(k, u"Caf\u00e9 \U0001F600"); },
         [](auto* v, auto& k) {
             // The holder takes over the string the get allocates and frees it when the lambda
             // ends. The text has an accented letter and a character outside the 16-bit range,
             // stored as a surrogate pair, so it is seven code units long.
             qel::TaskMem<WCHAR> s;
             ASSERT_EQ(v->GetStringValue(k, s.put()), S_OK);
             EXPECT_EQ(std::u16string(s.get()), u"Caf\u00e9 \U0001F600");
         }},
        {"UnsignedInteger", VT_UI4, [](auto* v, auto& k) { return v->SetUnsignedIntegerValue(k, 0xFFFFFFFFu); },
         [](auto* v, auto& k) {
             ULONG x = 0;
             ASSERT_EQ(v->GetUnsignedIntegerValue(k, &x), S_OK);
             // The largest 32-bit value; read as signed it would be -1.
             EXPECT_EQ(x, 0xFFFFFFFFu);
         }},
        {"SignedInteger", VT_I4, [](auto* v, auto& k) { return v->SetSignedIntegerValue(k, -7); },
         [](auto* v, auto& k) {
             LONG x = 0;
             ASSERT_EQ(v->GetSignedIntegerValue(k, &x), S_OK);
             EXPECT_EQ(x, -7);
         }},
        {"UnsignedLargeInteger", VT_UI8,
         [](auto* v, auto& k) { return v->SetUnsignedLargeIntegerValue(k, 0x1'0000'0001ull); },
         [](auto* v, auto& k) {
             ULONGLONG x = 0;
             ASSERT_EQ(v->GetUnsignedLargeIntegerValue(k, &x), S_OK);
             // One more than 2 to the 32nd: cut to 32 bits it would come back as 1, so the check
             // proves the full width is kept.
             EXPECT_EQ(x, 0x1'0000'0001ull);
         }},
        {"SignedLargeInteger", VT_I8, [](auto* v, auto& k) { return v->SetSignedLargeIntegerValue(k, -(1ll << 40)); },
         [](auto* v, auto& k) {
             LONGLONG x = 0;
             ASSERT_EQ(v->GetSignedLargeIntegerValue(k, &x), S_OK);
             // The low 32 bits of this number are all zero, so a truncated copy would read 0 and a
             // lost sign would read positive.
             EXPECT_EQ(x, -(1ll << 40));
         }},
        {"Float", VT_R4, [](auto* v, auto& k) { return v->SetFloatValue(k, 2.5f); },
         [](auto* v, auto& k) {
             FLOAT x = 0;
             ASSERT_EQ(v->GetFloatValue(k, &x), S_OK);
             // 2.5 has an exact binary form, which makes plain equality valid here without a
             // tolerance.
             EXPECT_EQ(x, 2.5f);
         }},
        {"Error", VT_ERROR, [](auto* v, auto& k) { return v->SetErrorValue(k, E_ACCESSDENIED); },
         [](auto* v, auto& k) {
             HRESULT x = S_OK;
             // This get succeeds and hands the stored code out as data. The other typed gets
             // return the stored code as their own result when they meet an error entry.
             ASSERT_EQ(v->GetErrorValue(k, &x), S_OK);
             EXPECT_EQ(x, E_ACCESSDENIED);
         }},
        {"Key", VT_BLOB, [](auto* v, auto& k) { return v->SetKeyValue(k, WPD_OBJECT_SIZE); },
         [](auto* v, auto& k) {
             PROPERTYKEY x{};
             ASSERT_EQ(v->GetKeyValue(k, &x), S_OK);
             EXPECT_TRUE(x.fmtid == WPD_OBJECT_SIZE.fmtid && x.pid == WPD_OBJECT_SIZE.pid);
         }},
        {"Bool", VT_BOOL, [](auto* v, auto& k) { return v->SetBoolValue(k, 5); },
         [](auto* v, auto& k) {
             BOOL x = 0;
             ASSERT_EQ(v->GetBoolValue(k, &x), S_OK);
             // 5 goes in and 1 comes out: the set keeps a truth value, not the number it was
             // given.
             EXPECT_EQ(x, 1);
         }},
        {"Guid", VT_CLSID, [](auto* v, auto& k) { return v->SetGuidValue(k, WPD_CONTENT_TYPE_FOLDER); },
         [](auto* v, auto& k) {
             GUID x{};
             ASSERT_EQ(v->GetGuidValue(k, &x), S_OK);
             EXPECT_TRUE(x == WPD_CONTENT_TYPE_FOLDER);
         }},
        {"Buffer", VT_VECTOR | VT_UI1, [](auto* v, auto& k) { return v->SetBufferValue(k, g_bytes, 4); },
         [](auto* v, auto& k) {
             qel::TaskMem<BYTE> data;
             DWORD size = 0;
             ASSERT_EQ(v->GetBufferValue(k, data.put(), &size), S_OK);
             // Fatal, because the next line reads four bytes from the returned block and must not
             // run past a shorter one.
             ASSERT_EQ(size, 4u);
             EXPECT_EQ(std::vector<BYTE>(data.get(), data.get() + 4), std::vector<BYTE>(g_bytes, g_bytes + 4));
         }},
        {"IUnknown", VT_UNKNOWN, [nested](auto* v, auto& k) { return v->SetIUnknownValue(k, nested); },
         [nested](auto* v, auto& k) {
             ComPtr<IUnknown> x;
             ASSERT_EQ(v->GetIUnknownValue(k, x.put()), S_OK);
             // Compares addresses, which works because the pointer stored was itself obtained by
             // asking for IID_IUnknown; COM promises one stable address per object for that
             // interface alone.
             EXPECT_EQ(x.get(), nested);
         }},
    };
}

TEST_F(ValuesTest, EachKindRoundTripsAndRefusesOtherTypedGets) {
    auto nested = NewValues();
    // Held in the test body for the whole loop, since the cases keep just the bare pointer.
    ComPtr<IUnknown> nestedUnknown;
    ASSERT_EQ(nested->QueryInterface(IID_IUnknown, nestedUnknown.put_void()), S_OK);
    for (const KindCase& c : KindCases(nestedUnknown.get())) {
        SCOPED_TRACE(c.name);
        // A new set for each kind, so a value left by the previous case cannot satisfy the current
        // one.
        auto values = NewValues();
        ASSERT_EQ(c.set(values.get(), WPD_OBJECT_NAME), S_OK);
        c.check(values.get(), WPD_OBJECT_NAME);

        // Declared inside the loop so that every case reads into a fresh, empty variant and the
        // previous value is released.
        UniquePropVariant pv;
        ASSERT_EQ(values->GetValue(WPD_OBJECT_NAME, pv.get()), S_OK);
        EXPECT_EQ(pv->vt, c.vt);

        // A typed get of another kind: the string get for every kind but strings, else the
        // integer get. An error entry answers its error instead.
        HRESULT expected = c.vt == VT_ERROR ? E_ACCESSDENIED : DISP_E_TYPEMISMATCH;
        // Strings need a different wrong get, as the string get would succeed on them. For the
        // String case the integer get answers DISP_E_TYPEMISMATCH and x goes from 1 to 0.
        if (c.vt == VT_LPWSTR) {
            // Starts at 1 so the check for 0 proves that a refused get clears its out-value.
            ULONG x = 1;
            EXPECT_EQ(values->GetUnsignedIntegerValue(WPD_OBJECT_NAME, &x), expected);
            EXPECT_EQ(x, 0u);
        } else {
            // A made-up non-null address that must not be read or freed. It is there to show that
            // the failing get overwrites it with null.
            LPWSTR s = reinterpret_cast<LPWSTR>(1);
            EXPECT_EQ(values->GetStringValue(WPD_OBJECT_NAME, &s), expected);
            EXPECT_EQ(s, nullptr);
        }
    }
}

TEST_F(ValuesTest, NestedCollectionsRoundTripByInterface) {
    auto values = NewValues();
    auto inner = NewValues();
    auto keys = Create<IPortableDeviceKeyCollection>(CLSID_PortableDeviceKeyCollection,
                                                     IID_IPortableDeviceKeyCollection);
    // Three different classes are nested under three different keys, so each typed get below can
    // be matched with the one object it has to return.
    auto ids = Create<IPortableDevicePropVariantCollection>(CLSID_PortableDevicePropVariantCollection,
                                                            IID_IPortableDevicePropVariantCollection);
    ASSERT_EQ(values->SetIPortableDeviceValuesValue(WPD_OBJECT_NAME, inner.get()), S_OK);
    ASSERT_EQ(values->SetIPortableDeviceKeyCollectionValue(WPD_OBJECT_SIZE, keys.get()), S_OK);
    ASSERT_EQ(values->SetIPortableDevicePropVariantCollectionValue(WPD_OBJECT_FORMAT, ids.get()), S_OK);

    ComPtr<IPortableDeviceValues> gotValues;
    ComPtr<IPortableDeviceKeyCollection> gotKeys;
    ComPtr<IPortableDevicePropVariantCollection> gotIds;
    ASSERT_EQ(values->GetIPortableDeviceValuesValue(WPD_OBJECT_NAME, gotValues.put()), S_OK);
    ASSERT_EQ(values->GetIPortableDeviceKeyCollectionValue(WPD_OBJECT_SIZE, gotKeys.put()), S_OK);
    ASSERT_EQ(values->GetIPortableDevicePropVariantCollectionValue(WPD_OBJECT_FORMAT, gotIds.put()), S_OK);
    // The same address comes back, so the set stores a reference to the object given and not a
    // copy of its contents.
    EXPECT_EQ(gotValues.get(), inner.get());
    EXPECT_EQ(gotKeys.get(), keys.get());
    EXPECT_EQ(gotIds.get(), ids.get());

    // An entry whose object lacks the interface asked for is of another type.
    ComPtr<IPortableDeviceKeyCollection> wrong;
    EXPECT_EQ(values->GetIPortableDeviceKeyCollectionValue(WPD_OBJECT_NAME, wrong.put()), DISP_E_TYPEMISMATCH);
    EXPECT_FALSE(wrong);

    // The set holds its own references: they go with it.
    gotValues.reset();
    gotKeys.reset();
    gotIds.reset();
    inner.reset();
    keys.reset();
    ids.reset();
    // The outer set, the inner set, the key collection and the variant collection: the last three
    // live on only through the references the outer set holds.
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 4);
    values.reset();
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
}

TEST_F(ValuesTest, SetOfAnExistingKeyReplacesInPlace) {
    auto values = NewValues();
    ASSERT_EQ(values->SetStringValue(WPD_OBJECT_PARENT_ID, u"s1"), S_OK);
    ASSERT_EQ(values->SetStringValue(WPD_OBJECT_NAME, u"old"), S_OK);
    ASSERT_EQ(values->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_TEXT), S_OK);
    // Replaces the string stored second with a number. The kind changes along with the value, but
    // the entry count stays at 3 and the key keeps index 1.
    ASSERT_EQ(values->SetUnsignedLargeIntegerValue(WPD_OBJECT_NAME, 42), S_OK);

    DWORD count = 0;
    ASSERT_EQ(values->GetCount(&count), S_OK);
    ASSERT_EQ(count, 3u);
    const PROPERTYKEY order[] = {WPD_OBJECT_PARENT_ID, WPD_OBJECT_NAME, WPD_OBJECT_FORMAT};
    for (DWORD i = 0; i < 3; ++i) {
        PROPERTYKEY key{};
        // A fresh variant for each entry, because the loop reads three values of different kinds,
        // two of which own memory.
        UniquePropVariant pv;
        ASSERT_EQ(values->GetAt(i, &key, pv.get()), S_OK);
        EXPECT_EQ(key.pid, order[i].pid) << i;
        if (i == 1) {
            EXPECT_EQ(pv->vt, VT_UI8);
            EXPECT_EQ(pv->uhVal.QuadPart, 42u);
        }
    }
    PROPERTYKEY key{};
    // Index 3 is one past the end of three entries. The null value pointer is not the reason for
    // the refusal: the same form succeeds at index 1 below.
    EXPECT_EQ(values->GetAt(3, &key, nullptr), E_INVALIDARG);

    ASSERT_EQ(values->RemoveValue(WPD_OBJECT_NAME), S_OK);
    // Removal closes the gap: the format key moves from index 2 to index 1. A caller that removes
    // while walking by index has to allow for this shift.
    ASSERT_EQ(values->GetAt(1, &key, nullptr), S_OK);
    EXPECT_EQ(key.pid, WPD_OBJECT_FORMAT.pid);
    ASSERT_EQ(values->Clear(), S_OK);
    ASSERT_EQ(values->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(ValuesTest, MissingKeysAndErrorEntries) {
    auto values = NewValues();
    // Stores the very code that a missing key answers. A typed get then gives the same result in
    // both cases, and the untyped get is what tells them apart, with S_OK and VT_ERROR for a
    // stored entry.
    ASSERT_EQ(values->SetErrorValue(WPD_OBJECT_SIZE, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)), S_OK);
    ASSERT_EQ(values->SetErrorValue(WPD_OBJECT_NAME, E_ACCESSDENIED), S_OK);

    LPWSTR s = nullptr;
    // Non-zero at the start, so the later check for 0 shows that the failing get wrote to it.
    ULONGLONG n = 7;
    GUID g{};
    UniquePropVariant pv;
    EXPECT_EQ(values->GetStringValue(WPD_OBJECT_PARENT_ID, &s), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(values->GetGuidValue(WPD_OBJECT_FORMAT, &g), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(values->GetValue(WPD_OBJECT_PARENT_ID, pv.get()), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // A failed untyped get leaves the variant empty, so clearing it afterwards has nothing to
    // release.
    EXPECT_EQ(pv->vt, VT_EMPTY);

    // The error entries answer their errors to the typed gets, the untyped get copies them.
    EXPECT_EQ(values->GetStringValue(WPD_OBJECT_NAME, &s), E_ACCESSDENIED);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &n), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(values->GetValue(WPD_OBJECT_NAME, pv.get()), S_OK);
    EXPECT_EQ(pv->vt, VT_ERROR);
    EXPECT_EQ(pv->scode, E_ACCESSDENIED);
}

TEST_F(ValuesTest, HandedOutStringsAndBuffersAreTheCallersTaskMemory) {
    auto values = NewValues();
    ASSERT_EQ(values->SetStringValue(WPD_OBJECT_NAME, u"photo.jpg"), S_OK);
    ASSERT_EQ(values->SetBufferValue(WPD_OBJECT_SIZE, nullptr, 0), S_OK);  // an empty buffer
    // The set's own storage may already count as task memory, so the later checks compare with
    // this baseline and not with zero.
    const int64_t held = QelMtpSim_GetCounter("taskmem");

    // Raw pointers in place of holders, because the test writes into the string and then frees
    // both blocks by hand.
    LPWSTR name = nullptr;
    ASSERT_EQ(values->GetStringValue(WPD_OBJECT_NAME, &name), S_OK);
    BYTE* data = nullptr;
    DWORD size = 9;
    ASSERT_EQ(values->GetBufferValue(WPD_OBJECT_SIZE, &data, &size), S_OK);
    // An empty buffer still comes back as a real allocation with size 0. The caller has to free it
    // like any other, and it counts as one of the two blocks below.
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), held + 2);

    // The set keeps its own copy.
    name[0] = u'X';
    // Reads the value again after the first copy was changed to "Xhoto.jpg"; the original text
    // shows that the caller's block is separate from the set's storage.
    qel::TaskMem<WCHAR> again;
    ASSERT_EQ(values->GetStringValue(WPD_OBJECT_NAME, again.put()), S_OK);
    EXPECT_EQ(std::u16string(again.get()), u"photo.jpg");

    CoTaskMemFree(name);
    CoTaskMemFree(data);
    // This third copy has to go as well before the counter can return to the baseline.
    again.reset();
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), held);
    values.reset();
    // Zero and not the baseline, because releasing the set also gives back the storage it held for
    // its own entries.
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 0);
}

TEST_F(ValuesTest, NullPointersAreRefused) {
    auto values = NewValues();
    // One valid string entry gives index 0 and the key something to refer to, so the refusals come
    // from the pointers and not from missing data. It also serves as the value that must survive
    // them.
    ASSERT_EQ(values->SetStringValue(WPD_OBJECT_NAME, u"x"), S_OK);
    IPortableDeviceValues* v = values.get();
    const PROPERTYKEY& k = WPD_OBJECT_NAME;
    DWORD size = 0;
    BYTE* data = nullptr;
    PROPVARIANT empty{};
    empty.vt = VT_LPWSTR;  // a string tag without a string
    // The entry under the key is a string, so a get of another kind that answers E_POINTER shows
    // that the pointer is checked ahead of the kind. For GetAt both pointers are null; a null
    // value pointer next to a valid key pointer is accepted. A null buffer is refused for its size
    // of 4, while null with size 0 stores an empty buffer.
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> cases = {
        {"GetCount", [&] { return v->GetCount(nullptr); }},
        {"GetAt", [&] { return v->GetAt(0, nullptr, nullptr); }},
        {"SetValue", [&] { return v->SetValue(k, nullptr); }},
        {"GetValue", [&] { return v->GetValue(k, nullptr); }},
        {"SetStringValue", [&] { return v->SetStringValue(k, nullptr); }},
        {"GetStringValue", [&] { return v->GetStringValue(k, nullptr); }},
        {"GetUnsignedIntegerValue", [&] { return v->GetUnsignedIntegerValue(k, nullptr); }},
        {"GetUnsignedLargeIntegerValue", [&] { return v->GetUnsignedLargeIntegerValue(k, nullptr); }},
        {"GetGuidValue", [&] { return v->GetGuidValue(k, nullptr); }},
        {"GetErrorValue", [&] { return v->GetErrorValue(k, nullptr); }},
        {"GetKeyValue", [&] { return v->GetKeyValue(k, nullptr); }},
        {"SetIUnknownValue", [&] { return v->SetIUnknownValue(k, nullptr); }},
        {"GetIUnknownValue", [&] { return v->GetIUnknownValue(k, nullptr); }},
        {"SetBufferValue", [&] { return v->SetBufferValue(k, nullptr, 4); }},
        {"GetBufferValue data", [&] { return v->GetBufferValue(k, nullptr, &size); }},
        {"GetBufferValue size", [&] { return v->GetBufferValue(k, &data, nullptr); }},
        {"SetIPortableDeviceValuesValue", [&] { return v->SetIPortableDeviceValuesValue(k, nullptr); }},
        {"GetIPortableDeviceValuesValue", [&] { return v->GetIPortableDeviceValuesValue(k, nullptr); }},
    };
    for (const auto& [name, call] : cases) EXPECT_EQ(call(), E_POINTER) << name;
    // A different code from the table's, since the variant pointer itself is valid and it is the
    // content, a string tag with a null string, that is refused.
    EXPECT_EQ(v->SetValue(k, &empty), E_INVALIDARG);

    // Nothing was stored or replaced by a refused call.
    DWORD count = 0;
    ASSERT_EQ(v->GetCount(&count), S_OK);
    // Still the one entry stored at the start; the refused sets used its key, so the text is read
    // back too in order to rule out a replacement.
    EXPECT_EQ(count, 1u);
    qel::TaskMem<WCHAR> s;
    ASSERT_EQ(v->GetStringValue(k, s.put()), S_OK);
    EXPECT_EQ(std::u16string(s.get()), u"x");
}

TEST_F(ValuesTest, InterfacesAndClass) {
    auto values = NewValues();
    ComPtr<IUnknown> unknown;
    ComPtr<IPortableDeviceValues> again;
    ComPtr<IPortableDeviceKeyCollection> keys;
    EXPECT_EQ(values->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    EXPECT_EQ(values->QueryInterface(IID_IPortableDeviceValues, again.put_void()), S_OK);
    // Asking for the interface already held yields the same address, so this is one more reference
    // to the same object.
    EXPECT_EQ(again.get(), values.get());
    EXPECT_EQ(values->QueryInterface(IID_IPortableDeviceKeyCollection, keys.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(keys);

    ComPtr<IPortableDeviceKeyCollection> wrong;
    EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPortableDeviceKeyCollection, wrong.put_void()),
              E_NOINTERFACE);
    EXPECT_FALSE(wrong);
    // The failed creation must leave no object behind. The extra pointers above are references to
    // the one set and do not raise the count.
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 1);

    IPortableDeviceValuesCollection* none = nullptr;  // an interface this platform does not implement
    EXPECT_EQ(values->GetIPortableDeviceValuesCollectionValue(WPD_OBJECT_NAME, &none), E_NOTIMPL);
    EXPECT_EQ(none, nullptr);
}

// Every method of the set is logged under its own name with its arguments, in call order.
TEST_F(ValuesTest, EveryMethodIsLoggedWithItsArguments) {
    // Created before the inner set so that it becomes object 1 in the log; the filter further down
    // selects its calls by that number.
    auto values = NewValues();
    auto inner = NewValues();
    ASSERT_EQ(inner->SetStringValue(WPD_CLIENT_NAME, u"QelMtpLib"), S_OK);
    ASSERT_EQ(inner->SetUnsignedIntegerValue(WPD_CLIENT_MAJOR_VERSION, 1), S_OK);
    ASSERT_EQ(inner->SetErrorValue(WPD_OBJECT_SIZE, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)), S_OK);
    ASSERT_EQ(inner->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_TEXT), S_OK);
    // Drops the calls that filled the inner set. The object numbers survive the clearing, so the
    // outer set is still object 1 afterwards.
    QelMtpSim_ClearCallLog();

    IPortableDeviceValues* v = values.get();
    const PROPERTYKEY& k = WPD_OBJECT_NAME;
    BYTE bytes[2] = {0xAB, 0x01};
    LPWSTR s = nullptr;
    ULONG u = 0;
    LONG i = 0;
    ULONGLONG ull = 0;
    LONGLONG ll = 0;
    FLOAT f = 0;
    HRESULT e = 0;
    PROPERTYKEY key{};
    BOOL b = 0;
    GUID g{};
    BYTE* data = nullptr;
    DWORD size = 0;
    DWORD count = 0;
    UniquePropVariant pv;
    PROPVARIANT given{};
    given.vt = VT_UI4;
    given.ulVal = 3;
    ComPtr<IUnknown> unk;
    ComPtr<IPortableDeviceValues> gv;
    ComPtr<IPortableDevicePropVariantCollection> gp;
    ComPtr<IPortableDeviceKeyCollection> gk;
    IPortableDeviceValuesCollection* gc = nullptr;
    // The order of the rows matters. The first stores an entry, so GetCount logs 1 and GetAt has
    // an index 0, and each typed set runs just before its get. Results are ignored here, since
    // some rows are meant to be refused; they are read from the log later.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"SetValue", [&] { v->SetValue(k, &given); }},
        {"GetValue", [&] { v->GetValue(k, pv.get()); }},
        {"GetCount", [&] { v->GetCount(&count); }},
        {"GetAt", [&] { v->GetAt(0, &key, nullptr); }},
        {"SetStringValue", [&] { v->SetStringValue(k, u"a\tb"); }},
        {"GetStringValue", [&] { v->GetStringValue(k, &s); CoTaskMemFree(s); }},
        {"SetUnsignedIntegerValue", [&] { v->SetUnsignedIntegerValue(k, 4000000000u); }},
        {"GetUnsignedIntegerValue", [&] { v->GetUnsignedIntegerValue(k, &u); }},
        {"SetSignedIntegerValue", [&] { v->SetSignedIntegerValue(k, -5); }},
        {"GetSignedIntegerValue", [&] { v->GetSignedIntegerValue(k, &i); }},
        {"SetUnsignedLargeIntegerValue", [&] { v->SetUnsignedLargeIntegerValue(k, 1ull << 40); }},
        {"GetUnsignedLargeIntegerValue", [&] { v->GetUnsignedLargeIntegerValue(k, &ull); }},
        {"SetSignedLargeIntegerValue", [&] { v->SetSignedLargeIntegerValue(k, -(1ll << 40)); }},
        {"GetSignedLargeIntegerValue", [&] { v->GetSignedLargeIntegerValue(k, &ll); }},
        {"SetFloatValue", [&] { v->SetFloatValue(k, 0.5f); }},
        {"GetFloatValue", [&] { v->GetFloatValue(k, &f); }},
        {"SetErrorValue", [&] { v->SetErrorValue(k, E_ACCESSDENIED); }},
        {"GetErrorValue", [&] { v->GetErrorValue(k, &e); }},
        {"SetKeyValue", [&] { v->SetKeyValue(k, WPD_OBJECT_SIZE); }},
        {"GetKeyValue", [&] { v->GetKeyValue(k, &key); }},
        {"SetBoolValue", [&] { v->SetBoolValue(k, 1); }},
        {"GetBoolValue", [&] { v->GetBoolValue(k, &b); }},
        {"SetIUnknownValue", [&] { v->SetIUnknownValue(k, inner.get()); }},
        {"GetIUnknownValue", [&] { v->GetIUnknownValue(k, unk.put()); }},
        {"SetGuidValue", [&] { v->SetGuidValue(k, WPD_CONTENT_TYPE_FOLDER); }},
        {"GetGuidValue", [&] { v->GetGuidValue(k, &g); }},
        {"SetBufferValue", [&] { v->SetBufferValue(k, bytes, 2); }},
        {"GetBufferValue", [&] { v->GetBufferValue(k, &data, &size); CoTaskMemFree(data); }},
        {"SetIPortableDeviceValuesValue", [&] { v->SetIPortableDeviceValuesValue(k, inner.get()); }},
        {"GetIPortableDeviceValuesValue", [&] { v->GetIPortableDeviceValuesValue(k, gv.put()); }},
        {"SetIPortableDevicePropVariantCollectionValue",
         [&] { v->SetIPortableDevicePropVariantCollectionValue(k, nullptr); }},
        {"GetIPortableDevicePropVariantCollectionValue",
         [&] { v->GetIPortableDevicePropVariantCollectionValue(k, gp.put()); }},
        {"SetIPortableDeviceKeyCollectionValue", [&] { v->SetIPortableDeviceKeyCollectionValue(k, nullptr); }},
        {"GetIPortableDeviceKeyCollectionValue", [&] { v->GetIPortableDeviceKeyCollectionValue(k, gk.put()); }},
        {"SetIPortableDeviceValuesCollectionValue", [&] { v->SetIPortableDeviceValuesCollectionValue(k, nullptr); }},
        {"GetIPortableDeviceValuesCollectionValue", [&] { v->GetIPortableDeviceValuesCollectionValue(k, &gc); }},
        {"RemoveValue", [&] { v->RemoveValue(k); }},
        {"CopyValuesFromPropertyStore", [&] { v->CopyValuesFromPropertyStore(nullptr); }},
        {"CopyValuesToPropertyStore", [&] { v->CopyValuesToPropertyStore(nullptr); }},
        {"Clear", [&] { v->Clear(); }},
    };
    // The table has to cover the interface's own methods, without the three of IUnknown. The fixed
    // number catches a row that gets lost in an edit.
    ASSERT_EQ(calls.size(), 40u);
    for (const auto& c : calls) c.second();

    std::vector<json> mine;
    // Keeps what was called on object 1, with 0 standing in for entries that carry no object
    // number. AddRef and Release are dropped because holders cause them outside the table. A
    // QueryInterface on the set would be kept and would upset the count below.
    for (const json& entry : json::parse(qeltest::CallLog()))
        if (entry.value("object", 0) == 1 && entry["call"] != "IPortableDeviceValues::AddRef" &&
            entry["call"] != "IPortableDeviceValues::Release")
            mine.push_back(entry);
    // Fatal, because the loop pairs entry n of the log with row n of the table and would index
    // past the end if entries were missing.
    ASSERT_EQ(mine.size(), calls.size());
    for (size_t n = 0; n < calls.size(); ++n) {
        EXPECT_EQ(mine[n]["call"], "IPortableDeviceValues::" + calls[n].first);
        EXPECT_TRUE(mine[n].contains("result")) << calls[n].first;
        // These methods take no key from the caller: GetAt is given an index, and the others work
        // on the whole set or on a property store.
        if (calls[n].first != "GetCount" && calls[n].first != "GetAt" && calls[n].first != "Clear" &&
            calls[n].first.find("PropertyStore") == std::string::npos) {
            EXPECT_EQ(mine[n]["args"]["key"], "WPD_OBJECT_NAME") << calls[n].first;
        }
    }
    // Returns the first entry with the given method name, which is unambiguous because each name
    // has one row in the table. An unknown name gives a null JSON value, so the comparison fails
    // without an exception.
    auto byName = [&](const std::string& name) {
        for (const json& entry : mine)
            if (entry["call"] == "IPortableDeviceValues::" + name) return entry;
        return json();
    };
    EXPECT_EQ(byName("SetValue")["args"]["value"], 3);
    // Out-values are logged under args as well, which means the entry is completed after the
    // method has run.
    EXPECT_EQ(byName("GetCount")["args"]["count"], 1);
    EXPECT_EQ(byName("GetAt")["args"]["index"], 0);
    EXPECT_EQ(byName("SetStringValue")["args"]["value"], "a\tb");
    EXPECT_EQ(byName("GetStringValue")["args"]["value"], "a\tb");
    // Above the signed 32-bit range: logged as a signed number it would show as -294967296.
    EXPECT_EQ(byName("SetUnsignedIntegerValue")["args"]["value"], 4000000000u);
    EXPECT_EQ(byName("GetSignedLargeIntegerValue")["args"]["value"], -(1ll << 40));
    EXPECT_EQ(byName("GetFloatValue")["args"]["value"], 0.5);
    // Result codes are logged as hexadecimal strings, not numbers; this is E_ACCESSDENIED.
    EXPECT_EQ(byName("GetErrorValue")["args"]["value"], "0x80070005");
    EXPECT_EQ(byName("GetKeyValue")["args"]["value"], "WPD_OBJECT_SIZE");
    EXPECT_EQ(byName("GetGuidValue")["args"]["value"], "{27E2E392-A111-48E0-AB0C-E17705A05F85}");
    EXPECT_EQ(byName("SetBufferValue")["args"]["size"], 2);
    EXPECT_EQ(byName("GetBufferValue")["args"]["size"], 2);
    // The null collection was refused with E_POINTER and the call still appears in the log, so
    // refused calls count as logged ones.
    EXPECT_EQ(byName("SetIPortableDeviceKeyCollectionValue")["result"], "0x80004003");
    EXPECT_EQ(byName("CopyValuesToPropertyStore")["result"], "0x80004003");
    EXPECT_EQ(byName("GetValue")["result"], "0x00000000");

    // A set passed as an argument is logged with its entries in insertion order.
    const json expected = json::parse(R"([
        {"key": "WPD_CLIENT_NAME", "vt": "VT_LPWSTR", "value": "QelMtpLib"},
        {"key": "WPD_CLIENT_MAJOR_VERSION", "vt": "VT_UI4", "value": 1},
        {"key": "WPD_OBJECT_SIZE", "vt": "VT_ERROR", "value": "0x80070490"},
        {"key": "WPD_OBJECT_FORMAT", "vt": "VT_CLSID", "value": "{30040000-AE6C-4804-98BA-C57B46965FE7}"}])");
    EXPECT_EQ(byName("SetIPortableDeviceValuesValue")["args"]["value"], expected);
    // The set was passed here as a plain IUnknown and is still described by its entries, the same
    // as through its own typed setter.
    EXPECT_EQ(byName("SetIUnknownValue")["args"]["value"], expected);
}

TEST_F(ValuesTest, DescribeShowsEveryKindAndNestedSets) {
    auto outer = NewValues();
    auto inner = NewValues();
    // The first byte checks zero padding and the others the letter digits: the log joins two
    // uppercase digits per byte, giving 009FFF.
    BYTE bytes[3] = {0x00, 0x9F, 0xFF};
    ASSERT_EQ(inner->SetBoolValue(WPD_OBJECT_NAME, 0), S_OK);
    ASSERT_EQ(outer->SetBufferValue(WPD_OBJECT_NAME, bytes, 3), S_OK);
    ASSERT_EQ(outer->SetSignedIntegerValue(WPD_OBJECT_SIZE, -1), S_OK);
    ASSERT_EQ(outer->SetKeyValue(WPD_OBJECT_FORMAT, WPD_OBJECT_NAME), S_OK);
    ASSERT_EQ(outer->SetIPortableDeviceValuesValue(WPD_OBJECT_PARENT_ID, inner.get()), S_OK);
    auto holder = NewValues();
    // Storing the inner set has already logged a call of the same name. Clearing here makes the
    // holder's call the first match, which the lookup below takes.
    QelMtpSim_ClearCallLog();
    ASSERT_EQ(holder->SetIPortableDeviceValuesValue(WPD_OBJECT_NAME, outer.get()), S_OK);

    const json logged = Entries("IPortableDeviceValues::SetIPortableDeviceValuesValue").at(0)["args"]["value"];
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0]["vt"], "VT_VECTOR|VT_UI1");
    EXPECT_EQ(logged[0]["value"], "009FFF");
    EXPECT_EQ(logged[1]["value"], -1);
    EXPECT_EQ(logged[2]["vt"], "VT_BLOB");
    EXPECT_EQ(logged[3]["vt"], "VT_UNKNOWN");
    // The inner set is written out inside the outer one, so the description follows nested sets
    // down. The 0 given to SetBoolValue appears as the JSON value false.
    EXPECT_EQ(logged[3]["value"], json::parse(R"([{"key": "WPD_OBJECT_NAME", "vt": "VT_BOOL", "value": false}])"));
}

TEST_F(ValuesTest, FaultsFireOnTheChosenOccurrence) {
    // Faults are registered before the calls they count. Here the second SetStringValue fails with
    // E_ACCESSDENIED, while the first and third go through.
    qeltest::AddFault("IPortableDeviceValues::SetStringValue", 2, "0x80070005");
    qeltest::AddFault("IPortableDeviceValues::GetStringValue", 1, "null");
    qeltest::AddFault("IPortableDeviceValues::GetCount", 1, "count:7");
    EXPECT_EQ(QelMtpSim_AddFault("IPortableDeviceValues::SetStringValue", 1, "null"), -1);  // no out-string
    // An unknown method name is refused at registration with -1, so a misspelled fault shows up at
    // once and does not just fail to fire.
    EXPECT_EQ(QelMtpSim_AddFault("IPortableDeviceValues::SetStringValues", 1, "fail"), -1);

    auto values = NewValues();
    EXPECT_EQ(values->SetStringValue(WPD_OBJECT_PARENT_ID, u"p"), S_OK);
    EXPECT_EQ(values->SetStringValue(WPD_OBJECT_NAME, u"n"), E_ACCESSDENIED);
    EXPECT_EQ(values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, u"o"), S_OK);

    LPWSTR s = reinterpret_cast<LPWSTR>(1);
    // The "null" fault pairs success with a null string, a combination the plain get does not give
    // for the text stored under this key.
    EXPECT_EQ(values->GetStringValue(WPD_OBJECT_PARENT_ID, &s), S_OK);
    EXPECT_EQ(s, nullptr);
    DWORD count = 0;
    EXPECT_EQ(values->GetCount(&count), S_OK);
    // The count is made up for this one call; the same call repeated right after it reports the
    // real number.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(values->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);  // the failed set stored nothing
    EXPECT_EQ(values->GetStringValue(WPD_OBJECT_NAME, &s), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

    // "fail" is E_FAIL for a method; the nth call counts the calls the kind fits.
    ASSERT_EQ(QelMtpSim_FailNthCall(2, "fail"), 0);
    EXPECT_EQ(values->SetUnsignedIntegerValue(WPD_OBJECT_SIZE, 1), S_OK);
    EXPECT_EQ(values->Clear(), E_FAIL);
    EXPECT_EQ(values->GetCount(&count), S_OK);
    // The two strings stored earlier plus the integer: the failed Clear removed nothing.
    EXPECT_EQ(count, 3u);
}

TEST_F(ValuesTest, DetachedSetAnswersNotOpenAndStillReleases) {
    auto values = NewValues();
    auto keys = Create<IPortableDeviceKeyCollection>(CLSID_PortableDeviceKeyCollection,
                                                     IID_IPortableDeviceKeyCollection);
    auto ids = Create<IPortableDevicePropVariantCollection>(CLSID_PortableDevicePropVariantCollection,
                                                            IID_IPortableDevicePropVariantCollection);
    ASSERT_EQ(values->SetStringValue(WPD_OBJECT_NAME, u"kept"), S_OK);
    ASSERT_EQ(keys->Add(WPD_OBJECT_NAME), S_OK);
    // Detaches the living sets without destroying them. The test's references stay valid, which is
    // why the object counter still shows 3 afterwards.
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 3);

    LPWSTR s = nullptr;
    // Starts at 9 so the check for 0 proves that a detached set still clears its out-value while
    // refusing the call.
    DWORD count = 9;
    PROPVARIANT pv{};
    // A well-formed value, so that the refusal of Add below comes from the detached state and not
    // from a bad argument.
    pv.vt = VT_UI4;
    EXPECT_EQ(values->SetStringValue(WPD_OBJECT_NAME, u"x"), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(values->GetStringValue(WPD_OBJECT_NAME, &s), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(values->GetCount(&count), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(values->Clear(), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(keys->Add(WPD_OBJECT_SIZE), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(keys->GetCount(&count), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(ids->Add(&pv), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(ids->GetCount(&count), E_WPD_DEVICE_NOT_OPEN);

    // IUnknown still works; the log numbers objects from 1 again, and the detached set keeps
    // its number.
    ComPtr<IPortableDeviceValues> again;
    EXPECT_EQ(values->QueryInterface(IID_IPortableDeviceValues, again.put_void()), S_OK);
    again.reset();
    const std::vector<json> releases = Entries("IPortableDeviceValues::Release");
    // Dropping the extra pointer is the one release expected so far. The log has to be read before
    // the resets below, which would add a further entry for this set.
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0]["object"], 1);

    values.reset();
    keys.reset();
    ids.reset();
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    // The string stored before the reset is given back when its set goes, so detaching does not
    // strand the memory a set owns.
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 0);
}

}  // namespace
