// Every method of the COM interfaces the build declares sits in the slot the platform gives it.
// The tables below are written from the platform's method order, not from any declaration the
// library or the simulated service compiles; each entry takes the method's address from the
// declarations in use (src/platform/, or the toolchain's headers where it has them) with the
// parameter list the platform gives it, so a moved method fails here by slot and a changed
// parameter list fails the build of this file. The slot is read from the pointer to the member:
// in the Itanium C++ ABI (GCC and Clang on Linux, mingw-w64) a pointer to a virtual function
// holds one plus the byte offset of its entry in the vtable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qel_platform.h"

namespace {

#if defined(_MSC_VER)
constexpr bool kItaniumPointers = false;  // MSVC's pointers to virtual members are thunks
#else
constexpr bool kItaniumPointers = true;
#endif

// The vtable slot of a virtual member function, or -1 when the pointer names no virtual one.
template <typename Pointer>
long SlotOf(Pointer member) {
    // An Itanium pointer to member function is two machine words: the function word, then the
    // adjustment applied to this. On a 64-bit build that is 16 bytes, twice the 8 of uintptr_t.
    // The copy below fills an array of exactly two words, so a pointer of another size must stop
    // the build here rather than be read short or past its end.
    static_assert(sizeof(Pointer) == 2 * sizeof(uintptr_t), "an Itanium pointer to member function");
    uintptr_t words[2];
    // C++ has no cast from a pointer to member to an integer, so the bytes are copied out. memcpy
    // also keeps clear of the aliasing rules that a reinterpreted read would break.
    std::memcpy(words, &member, sizeof words);
    // The low bit of the first word tells the two kinds apart. A virtual function stores its byte
    // offset plus one, which is odd because offsets are multiples of the pointer size. A
    // non-virtual one stores its address, which is even, and a null pointer stores zero, so both
    // of those give -1.
    if ((words[0] & 1) == 0) return -1;
    // Taking the one off leaves the byte offset, and dividing by the entry size gives the index.
    // With 8-byte pointers a first word of 17 means offset 16, which is slot 2. The second word,
    // the adjustment, is not looked at, so the slot is relative to the vtable of the base that
    // declares the method. That is enough for interfaces that inherit in a single line.
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

// One method of one interface. The wanted slot is a number typed into the table and the found slot
// comes from SlotOf on the declaration in use, so the two are independent and their comparison
// means something. Filling the wanted slot from a declaration would make the test compare it with
// itself.
struct Entry {
    const char* method;
    long wanted;
    long found;
};

// One row of the table. Its three sizes are compared with one another by the test: the platform's
// count, the count our declaration yields, and the number of entries listed. A declaration with
// one method too many at its end leaves the listed slots right and shows in the found count alone.
struct Interface {
    const char* name;
    long slots;  // how many the platform's vtable has
    long found;  // how many ours has: the slot of a method a derived struct adds
    std::vector<Entry> entries;
};

// A derived interface whose one method comes after every inherited slot.
template <typename I>
struct After : I {
    // A new virtual function that overrides nothing is appended after the inherited entries, so
    // its slot equals the number of entries the base has. The name must stay one that no interface
    // uses: a base method with the same name and parameters would be overridden, and this one
    // would then take the inherited slot. No object of this type is made, so leaving it abstract
    // does no harm.
    virtual void QelAfterLast() = 0;
};

// Counts the vtable entries of an interface without an instance of it. For IUnknown the inherited
// slots are 0, 1 and 2, so the added method lands in slot 3 and the count is 3. Entries that the
// table does not list are counted too, which is what makes the comparison with the platform's
// number useful.
template <typename I>
long SlotCount() {
    return SlotOf(&After<I>::QelAfterLast);
}

// Builds one Entry. The parameter list arrives in its own parentheses, so its commas do not split
// the macro's arguments, and it is pasted in as the function type's parameters. The static_cast
// accepts the method just when that exact signature exists, and picks it out if the name is
// overloaded. For an inherited method the cast also turns the base's member pointer into one of
// the named interface.
#define QEL_SLOT(I, method, slot, ...) \
    Entry { #method, slot, SlotOf(static_cast<HRESULT(STDMETHODCALLTYPE I::*) __VA_ARGS__>(&I::method)) }
// The three entries that open an interface's vtable. AddRef and Release are written out because
// they return ULONG, while QEL_SLOT casts to a function returning HRESULT. The address is taken
// through the interface itself and not through IUnknown, so an interface that failed to derive
// from IUnknown first would show here.
#define QEL_UNKNOWN_SLOTS(I)                                                                              \
    QEL_SLOT(I, QueryInterface, 0, (REFIID, void**)),                                                     \
        Entry{"AddRef", 1, SlotOf(static_cast<ULONG(STDMETHODCALLTYPE I::*)()>(&I::AddRef))},             \
        Entry{"Release", 2, SlotOf(static_cast<ULONG(STDMETHODCALLTYPE I::*)()>(&I::Release))}
// Slots 3 to 13, shared by IStream and the data stream that extends it. These eleven entries and
// the three of IUnknown make the 14 slots of IStream, so the data stream's own methods start at
// 14. Read and Write sit at 3 and 4 because they belong to ISequentialStream, which comes between
// IUnknown and IStream.
#define QEL_STREAM_SLOTS(I)                                                                               \
    QEL_SLOT(I, Read, 3, (void*, ULONG, ULONG*)), QEL_SLOT(I, Write, 4, (const void*, ULONG, ULONG*)),   \
        QEL_SLOT(I, Seek, 5, (LARGE_INTEGER, DWORD, ULARGE_INTEGER*)),                                    \
        QEL_SLOT(I, SetSize, 6, (ULARGE_INTEGER)),                                                        \
        QEL_SLOT(I, CopyTo, 7, (IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)),             \
        QEL_SLOT(I, Commit, 8, (DWORD)), QEL_SLOT(I, Revert, 9, ()),                                      \
        QEL_SLOT(I, LockRegion, 10, (ULARGE_INTEGER, ULARGE_INTEGER, DWORD)),                             \
        QEL_SLOT(I, UnlockRegion, 11, (ULARGE_INTEGER, ULARGE_INTEGER, DWORD)),                           \
        QEL_SLOT(I, Stat, 12, (STATSTG*, DWORD)), QEL_SLOT(I, Clone, 13, (IStream**))
// Builds a row and puts the IUnknown entries in front, so a caller lists its own methods from slot
// 3 on. The interface's full name goes in as the first argument because it is also turned into the
// text that failures print. IUnknown has no methods of its own to pass, so its row is spelled out
// without this macro.
#define QEL_INTERFACE(I, slots, ...) \
    Interface { #I, slots, SlotCount<I>(), { QEL_UNKNOWN_SLOTS(I), __VA_ARGS__ } }

using Values = IPortableDeviceValues;
using Keys = IPortableDeviceKeyCollection;
using Variants = IPortableDevicePropVariantCollection;
using ValuesList = IPortableDeviceValuesCollection;
using Bulk = IPortableDevicePropertiesBulk;
using BulkCallback = IPortableDevicePropertiesBulkCallback;

// Builds the whole table afresh at each call. To add an interface, give its total slot count
// including the three of IUnknown, then one entry for each further method: a count of 10 needs
// seven entries, numbered 3 to 9. Both numbers have to come from the platform's own order; copied
// from the declaration under test they would prove nothing.
std::vector<Interface> PlatformOrder() {
    // Slots are written as numbers and not taken from the position in the list, so the order of
    // the entries carries no meaning and a moved line changes nothing. The short aliases such as
    // Values and Keys name the same types as the full names and just keep the signatures readable.
    return {
        Interface{"IUnknown", 3, SlotCount<IUnknown>(), {QEL_UNKNOWN_SLOTS(IUnknown)}},
        QEL_INTERFACE(ISequentialStream, 5, QEL_SLOT(ISequentialStream, Read, 3, (void*, ULONG, ULONG*)),
                      QEL_SLOT(ISequentialStream, Write, 4, (const void*, ULONG, ULONG*))),
        QEL_INTERFACE(IStream, 14, QEL_STREAM_SLOTS(IStream)),
        QEL_INTERFACE(IPortableDeviceDataStream, 16, QEL_STREAM_SLOTS(IPortableDeviceDataStream),
                      QEL_SLOT(IPortableDeviceDataStream, GetObjectID, 14, (LPWSTR*)),
                      QEL_SLOT(IPortableDeviceDataStream, Cancel, 15, ())),
        QEL_INTERFACE(IPortableDeviceManager, 10,
                      QEL_SLOT(IPortableDeviceManager, GetDevices, 3, (LPWSTR*, DWORD*)),
                      QEL_SLOT(IPortableDeviceManager, RefreshDeviceList, 4, ()),
                      QEL_SLOT(IPortableDeviceManager, GetDeviceFriendlyName, 5, (LPCWSTR, WCHAR*, DWORD*)),
                      QEL_SLOT(IPortableDeviceManager, GetDeviceDescription, 6, (LPCWSTR, WCHAR*, DWORD*)),
                      QEL_SLOT(IPortableDeviceManager, GetDeviceManufacturer, 7, (LPCWSTR, WCHAR*, DWORD*)),
                      QEL_SLOT(IPortableDeviceManager, GetDeviceProperty, 8,
                               (LPCWSTR, LPCWSTR, BYTE*, DWORD*, DWORD*)),
                      QEL_SLOT(IPortableDeviceManager, GetPrivateDevices, 9, (LPWSTR*, DWORD*))),
        QEL_INTERFACE(IPortableDevice, 12, QEL_SLOT(IPortableDevice, Open, 3, (LPCWSTR, Values*)),
                      QEL_SLOT(IPortableDevice, SendCommand, 4, (DWORD, Values*, Values**)),
                      QEL_SLOT(IPortableDevice, Content, 5, (IPortableDeviceContent**)),
                      QEL_SLOT(IPortableDevice, Capabilities, 6, (IPortableDeviceCapabilities**)),
                      QEL_SLOT(IPortableDevice, Cancel, 7, ()), QEL_SLOT(IPortableDevice, Close, 8, ()),
                      QEL_SLOT(IPortableDevice, Advise, 9, (DWORD, IPortableDeviceEventCallback*, Values*, LPWSTR*)),
                      QEL_SLOT(IPortableDevice, Unadvise, 10, (LPCWSTR)),
                      QEL_SLOT(IPortableDevice, GetPnPDeviceID, 11, (LPWSTR*))),
        QEL_INTERFACE(IPortableDeviceContent, 13,
                      QEL_SLOT(IPortableDeviceContent, EnumObjects, 3,
                               (DWORD, LPCWSTR, Values*, IEnumPortableDeviceObjectIDs**)),
                      QEL_SLOT(IPortableDeviceContent, Properties, 4, (IPortableDeviceProperties**)),
                      QEL_SLOT(IPortableDeviceContent, Transfer, 5, (IPortableDeviceResources**)),
                      QEL_SLOT(IPortableDeviceContent, CreateObjectWithPropertiesOnly, 6, (Values*, LPWSTR*)),
                      QEL_SLOT(IPortableDeviceContent, CreateObjectWithPropertiesAndData, 7,
                               (Values*, IStream**, DWORD*, LPWSTR*)),
                      QEL_SLOT(IPortableDeviceContent, Delete, 8, (DWORD, Variants*, Variants**)),
                      QEL_SLOT(IPortableDeviceContent, GetObjectIDsFromPersistentUniqueIDs, 9,
                               (Variants*, Variants**)),
                      QEL_SLOT(IPortableDeviceContent, Cancel, 10, ()),
                      QEL_SLOT(IPortableDeviceContent, Move, 11, (Variants*, LPCWSTR, Variants**)),
                      QEL_SLOT(IPortableDeviceContent, Copy, 12, (Variants*, LPCWSTR, Variants**))),
        QEL_INTERFACE(IEnumPortableDeviceObjectIDs, 8,
                      QEL_SLOT(IEnumPortableDeviceObjectIDs, Next, 3, (ULONG, LPWSTR*, ULONG*)),
                      QEL_SLOT(IEnumPortableDeviceObjectIDs, Skip, 4, (ULONG)),
                      QEL_SLOT(IEnumPortableDeviceObjectIDs, Reset, 5, ()),
                      QEL_SLOT(IEnumPortableDeviceObjectIDs, Clone, 6, (IEnumPortableDeviceObjectIDs**)),
                      QEL_SLOT(IEnumPortableDeviceObjectIDs, Cancel, 7, ())),
        QEL_INTERFACE(IPortableDeviceProperties, 9,
                      QEL_SLOT(IPortableDeviceProperties, GetSupportedProperties, 3, (LPCWSTR, Keys**)),
                      QEL_SLOT(IPortableDeviceProperties, GetPropertyAttributes, 4,
                               (LPCWSTR, REFPROPERTYKEY, Values**)),
                      QEL_SLOT(IPortableDeviceProperties, GetValues, 5, (LPCWSTR, Keys*, Values**)),
                      QEL_SLOT(IPortableDeviceProperties, SetValues, 6, (LPCWSTR, Values*, Values**)),
                      QEL_SLOT(IPortableDeviceProperties, Delete, 7, (LPCWSTR, Keys*)),
                      QEL_SLOT(IPortableDeviceProperties, Cancel, 8, ())),
        QEL_INTERFACE(IPortableDeviceResources, 9,
                      QEL_SLOT(IPortableDeviceResources, GetSupportedResources, 3, (LPCWSTR, Keys**)),
                      QEL_SLOT(IPortableDeviceResources, GetResourceAttributes, 4,
                               (LPCWSTR, REFPROPERTYKEY, Values**)),
                      QEL_SLOT(IPortableDeviceResources, GetStream, 5,
                               (LPCWSTR, REFPROPERTYKEY, DWORD, DWORD*, IStream**)),
                      QEL_SLOT(IPortableDeviceResources, Delete, 6, (LPCWSTR, Keys*)),
                      QEL_SLOT(IPortableDeviceResources, Cancel, 7, ()),
                      QEL_SLOT(IPortableDeviceResources, CreateResource, 8, (Values*, IStream**, DWORD*, LPWSTR*))),
        QEL_INTERFACE(IPortableDeviceValues, 43, QEL_SLOT(Values, GetCount, 3, (DWORD*)),
                      QEL_SLOT(Values, GetAt, 4, (DWORD, PROPERTYKEY*, PROPVARIANT*)),
                      QEL_SLOT(Values, SetValue, 5, (REFPROPERTYKEY, const PROPVARIANT*)),
                      QEL_SLOT(Values, GetValue, 6, (REFPROPERTYKEY, PROPVARIANT*)),
                      QEL_SLOT(Values, SetStringValue, 7, (REFPROPERTYKEY, LPCWSTR)),
                      QEL_SLOT(Values, GetStringValue, 8, (REFPROPERTYKEY, LPWSTR*)),
                      QEL_SLOT(Values, SetUnsignedIntegerValue, 9, (REFPROPERTYKEY, ULONG)),
                      QEL_SLOT(Values, GetUnsignedIntegerValue, 10, (REFPROPERTYKEY, ULONG*)),
                      QEL_SLOT(Values, SetSignedIntegerValue, 11, (REFPROPERTYKEY, LONG)),
                      QEL_SLOT(Values, GetSignedIntegerValue, 12, (REFPROPERTYKEY, LONG*)),
                      QEL_SLOT(Values, SetUnsignedLargeIntegerValue, 13, (REFPROPERTYKEY, ULONGLONG)),
                      QEL_SLOT(Values, GetUnsignedLargeIntegerValue, 14, (REFPROPERTYKEY, ULONGLONG*)),
                      QEL_SLOT(Values, SetSignedLargeIntegerValue, 15, (REFPROPERTYKEY, LONGLONG)),
                      QEL_SLOT(Values, GetSignedLargeIntegerValue, 16, (REFPROPERTYKEY, LONGLONG*)),
                      QEL_SLOT(Values, SetFloatValue, 17, (REFPROPERTYKEY, FLOAT)),
                      QEL_SLOT(Values, GetFloatValue, 18, (REFPROPERTYKEY, FLOAT*)),
                      QEL_SLOT(Values, SetErrorValue, 19, (REFPROPERTYKEY, HRESULT)),
                      QEL_SLOT(Values, GetErrorValue, 20, (REFPROPERTYKEY, HRESULT*)),
                      QEL_SLOT(Values, SetKeyValue, 21, (REFPROPERTYKEY, REFPROPERTYKEY)),
                      QEL_SLOT(Values, GetKeyValue, 22, (REFPROPERTYKEY, PROPERTYKEY*)),
                      QEL_SLOT(Values, SetBoolValue, 23, (REFPROPERTYKEY, BOOL)),
                      QEL_SLOT(Values, GetBoolValue, 24, (REFPROPERTYKEY, BOOL*)),
                      QEL_SLOT(Values, SetIUnknownValue, 25, (REFPROPERTYKEY, IUnknown*)),
                      QEL_SLOT(Values, GetIUnknownValue, 26, (REFPROPERTYKEY, IUnknown**)),
                      QEL_SLOT(Values, SetGuidValue, 27, (REFPROPERTYKEY, REFGUID)),
                      QEL_SLOT(Values, GetGuidValue, 28, (REFPROPERTYKEY, GUID*)),
                      QEL_SLOT(Values, SetBufferValue, 29, (REFPROPERTYKEY, BYTE*, DWORD)),
                      QEL_SLOT(Values, GetBufferValue, 30, (REFPROPERTYKEY, BYTE**, DWORD*)),
                      QEL_SLOT(Values, SetIPortableDeviceValuesValue, 31, (REFPROPERTYKEY, Values*)),
                      QEL_SLOT(Values, GetIPortableDeviceValuesValue, 32, (REFPROPERTYKEY, Values**)),
                      QEL_SLOT(Values, SetIPortableDevicePropVariantCollectionValue, 33, (REFPROPERTYKEY, Variants*)),
                      QEL_SLOT(Values, GetIPortableDevicePropVariantCollectionValue, 34,
                               (REFPROPERTYKEY, Variants**)),
                      QEL_SLOT(Values, SetIPortableDeviceKeyCollectionValue, 35, (REFPROPERTYKEY, Keys*)),
                      QEL_SLOT(Values, GetIPortableDeviceKeyCollectionValue, 36, (REFPROPERTYKEY, Keys**)),
                      QEL_SLOT(Values, SetIPortableDeviceValuesCollectionValue, 37,
                               (REFPROPERTYKEY, IPortableDeviceValuesCollection*)),
                      QEL_SLOT(Values, GetIPortableDeviceValuesCollectionValue, 38,
                               (REFPROPERTYKEY, IPortableDeviceValuesCollection**)),
                      QEL_SLOT(Values, RemoveValue, 39, (REFPROPERTYKEY)),
                      QEL_SLOT(Values, CopyValuesFromPropertyStore, 40, (IPropertyStore*)),
                      QEL_SLOT(Values, CopyValuesToPropertyStore, 41, (IPropertyStore*)),
                      QEL_SLOT(Values, Clear, 42, ())),
        QEL_INTERFACE(IPortableDeviceKeyCollection, 8, QEL_SLOT(Keys, GetCount, 3, (DWORD*)),
                      QEL_SLOT(Keys, GetAt, 4, (DWORD, PROPERTYKEY*)), QEL_SLOT(Keys, Add, 5, (REFPROPERTYKEY)),
                      QEL_SLOT(Keys, Clear, 6, ()), QEL_SLOT(Keys, RemoveAt, 7, (DWORD))),
        QEL_INTERFACE(IPortableDevicePropVariantCollection, 10, QEL_SLOT(Variants, GetCount, 3, (DWORD*)),
                      QEL_SLOT(Variants, GetAt, 4, (DWORD, PROPVARIANT*)),
                      QEL_SLOT(Variants, Add, 5, (const PROPVARIANT*)), QEL_SLOT(Variants, GetType, 6, (VARTYPE*)),
                      QEL_SLOT(Variants, ChangeType, 7, (VARTYPE)), QEL_SLOT(Variants, Clear, 8, ()),
                      QEL_SLOT(Variants, RemoveAt, 9, (DWORD))),
        QEL_INTERFACE(IPortableDeviceValuesCollection, 8, QEL_SLOT(ValuesList, GetCount, 3, (DWORD*)),
                      QEL_SLOT(ValuesList, GetAt, 4, (DWORD, Values**)), QEL_SLOT(ValuesList, Add, 5, (Values*)),
                      QEL_SLOT(ValuesList, Clear, 6, ()), QEL_SLOT(ValuesList, RemoveAt, 7, (DWORD))),
        QEL_INTERFACE(IPortableDevicePropertiesBulk, 8,
                      QEL_SLOT(Bulk, QueueGetValuesByObjectList, 3, (Variants*, Keys*, BulkCallback*, GUID*)),
                      QEL_SLOT(Bulk, QueueGetValuesByObjectFormat, 4,
                               (REFGUID, LPCWSTR, DWORD, Keys*, BulkCallback*, GUID*)),
                      QEL_SLOT(Bulk, QueueSetValuesByObjectList, 5, (ValuesList*, BulkCallback*, GUID*)),
                      QEL_SLOT(Bulk, Start, 6, (REFGUID)), QEL_SLOT(Bulk, Cancel, 7, (REFGUID))),
        QEL_INTERFACE(IPortableDevicePropertiesBulkCallback, 6, QEL_SLOT(BulkCallback, OnStart, 3, (REFGUID)),
                      QEL_SLOT(BulkCallback, OnProgress, 4, (REFGUID, ValuesList*)),
                      QEL_SLOT(BulkCallback, OnEnd, 5, (REFGUID, HRESULT))),
    };
}

// The reading of the pointers itself, on a struct whose vtable is known.
struct Known {
    // The first virtual function of a struct without bases takes slot 0. This is the case where
    // the added one matters: the stored word is 1, which a null pointer's 0 cannot be mistaken
    // for.
    virtual int First() = 0;
    virtual int Second() = 0;
    // Takes no vtable entry, so it covers the -1 answer of SlotOf and must not add to the count.
    int NotVirtual() { return 0; }

protected:
    // Deliberately not virtual. In the Itanium ABI a virtual destructor takes two entries, which
    // would raise the count below from 2 to 4. Being protected, it still lets the derived After
    // struct be declared but rules out deleting through a Known pointer.
    ~Known() = default;
};

// Checks the measuring tool before the table relies on it. If this test fails, a failure of the
// next one says nothing about the platform declarations; if it passes, a wrong slot there is the
// declaration's or the table's.
TEST(PlatformSlots, PointerDecodingReadsKnownSlots) {
    if (!kItaniumPointers) GTEST_SKIP() << "pointers to virtual members are thunks in this ABI";
    EXPECT_EQ(SlotOf(&Known::First), 0);
    EXPECT_EQ(SlotOf(&Known::Second), 1);
    EXPECT_EQ(SlotOf(&Known::NotVirtual), -1);
    EXPECT_EQ(SlotCount<Known>(), 2);
}

TEST(PlatformSlots, EveryMethodInThePlatformsSlot) {
    if (!kItaniumPointers) GTEST_SKIP() << "pointers to virtual members are thunks in this ABI";
    // The checks in this loop are EXPECT and not ASSERT, so one run reports the wrong slots of all
    // interfaces together. A method inserted in the middle therefore shows as a run of entries
    // that are each off by one, which points at the place where the order first differs.
    for (const Interface& i : PlatformOrder()) {
        SCOPED_TRACE(i.name);
        EXPECT_EQ(i.found, i.slots) << i.name << " has " << i.found << " slots, the platform's " << i.slots;
        // Marks which slots the table itself claims, whatever the declarations say. It guards
        // against a slip in the table, such as a number typed twice.
        std::vector<bool> seen(static_cast<size_t>(i.slots), false);
        for (const Entry& e : i.entries) {
            EXPECT_EQ(e.found, e.wanted) << i.name << "::" << e.method;
            // The bounds test keeps a mistyped slot number in the table from writing outside the
            // vector. Such an entry marks nothing, so the slot it should have named is reported as
            // unseen below.
            if (e.wanted >= 0 && e.wanted < i.slots) seen[static_cast<size_t>(e.wanted)] = true;
        }
        // The table itself names every slot once.
        EXPECT_EQ(static_cast<long>(i.entries.size()), i.slots) << "entries of " << i.name;
        // Together with the size check this proves that no slot is listed twice. With 8 slots and
        // 8 entries, a table that names slot 5 twice and forgets 6 passes the size check, but
        // seen[6] is still false here.
        for (size_t slot = 0; slot < seen.size(); ++slot) EXPECT_TRUE(seen[slot]) << i.name << " slot " << slot;
    }
}

}  // namespace
