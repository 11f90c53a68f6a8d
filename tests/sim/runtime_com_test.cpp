// COM apartments per thread, the implicit multithreaded apartment, and CoCreateInstance's
// answers. Every case runs on threads of its own, so the test thread's COM state stays as it was.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime_test_util.h"

using namespace runtimetest;

namespace {

// Pins down which HRESULT COM calls give for a thread's state: first, repeated and conflicting
// initialisation, creation with and without an apartment, and creation under injected faults.
// CreateUnknown is the probe: REGDB_E_CLASSNOTREG means the thread had an apartment,
// CO_E_NOTINITIALIZED that it had none. OnThread joins each thread before the next step starts, so
// steps run in sequence, while MtaHolder keeps an apartment alive on another thread beside them.
// The logging case reads the call log only after its thread has been joined, so the entries are
// complete by then.
class ComTest : public qeltest::SimFixture {};

// Joining before returning lets a body use the caller's locals by reference. A failed ASSERT
// inside a body leaves only that body; the test goes on with its next statement.
void OnThread(const std::function<void()>& body) { std::thread(body).join(); }

// An unregistered class: the answer then shows whether the thread may use COM at all.
const CLSID kUnknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

HRESULT CreateUnknown() {
    // Starts non-null, so the check below proves that a failing call cleared the pointer.
    void* out = reinterpret_cast<void*>(1);
    HRESULT hr = CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out);
    EXPECT_EQ(out, nullptr);
    return hr;
}

// A thread that holds the multithreaded apartment until it is told to let go.
class MtaHolder {
public:
    // Returns only once the new thread has called CoInitializeEx, so the apartment state and hr()
    // are settled before the test goes on.
    MtaHolder()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              hr_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
              holding_ = true;
              changed_.notify_all();
              // Waiting gives up the mutex, which is what lets the constructor and later the
              // destructor take it. The predicate covers a spurious wake-up.
              changed_.wait(lock, [this] { return release_; });
              // Has to run on this thread, because initialisation is counted per thread.
              CoUninitialize();
          }) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return holding_; });
    }
    // Sets the flag under the mutex, then wakes the thread and joins it. After the join the
    // apartment has ended, which the check following the holder's scope depends on.
    ~MtaHolder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Needs no lock: the value is written before holding_ is set under the mutex, the constructor
    // has seen that flag, and nothing writes it later.
    HRESULT hr() const { return hr_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false, release_ = false;
    HRESULT hr_ = E_FAIL;
    // Declared last so that the mutex, the condition variable and the flags are constructed before
    // the thread that uses them starts.
    std::thread thread_;
};

TEST_F(ComTest, ApartmentKindsPerThread) {
    OnThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        // Two calls balance the S_OK and the S_FALSE above; the refused RPC_E_CHANGED_MODE added
        // nothing to undo.
        CoUninitialize();
        CoUninitialize();
        // Fully uninitialised: the thread may choose again.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    });
    OnThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    });
    OnThread([] {
        // Only the address matters: the reserved argument must be null.
        int reserved;
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
        // The refused initialisation left this thread without an apartment, yet the answer is
        // E_POINTER: the null result pointer is checked first.
        EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    });
}

TEST_F(ComTest, ImplicitMultithreadedApartment) {
    OnThread([] { EXPECT_EQ(CreateUnknown(), CO_E_NOTINITIALIZED); });
    {
        MtaHolder holder;
        // Without a held apartment the checks below would prove nothing, so the case stops here.
        ASSERT_EQ(holder.hr(), S_OK);
        // A thread that never initialised COM belongs to the apartment while another holds it.
        OnThread([] { EXPECT_EQ(CreateUnknown(), REGDB_E_CLASSNOTREG); });
        // A thread whose single-threaded apartment ended does not.
        OnThread([] {
            ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
            EXPECT_EQ(CreateUnknown(), REGDB_E_CLASSNOTREG);
            CoUninitialize();
            EXPECT_EQ(CreateUnknown(), CO_E_NOTINITIALIZED);
        });
    }
    OnThread([] { EXPECT_EQ(CreateUnknown(), CO_E_NOTINITIALIZED); });
    // A thread that ends without CoUninitialize leaves no apartment behind.
    OnThread([] { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); });
    // Fails if the previous thread's unbalanced initialisation had kept the multithreaded
    // apartment alive.
    OnThread([] { EXPECT_EQ(CreateUnknown(), CO_E_NOTINITIALIZED); });
}

TEST_F(ComTest, CreateInstanceAnswers) {
    OnThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        int dummy = 0;
        auto* outer = reinterpret_cast<IUnknown*>(&dummy);  // never called: aggregation is refused first
        // The rows fix the order of the checks. An unknown class with an outer object reports the
        // class, so the lookup precedes the aggregation check; a known class asked for only out of
        // process counts as not registered.
        struct Case {
            const char* what;
            const CLSID* clsid;
            IUnknown* outer;
            DWORD context;
            HRESULT hr;
        } cases[] = {
            {"unknown class", &kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
            {"unknown class, outer", &kUnknownClass, outer, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
            {"known class, outer", &CLSID_PortableDeviceValues, outer, CLSCTX_INPROC_SERVER, CLASS_E_NOAGGREGATION},
            {"known class, out of process", &CLSID_PortableDeviceManager, nullptr, 0x4 /* LOCAL_SERVER */,
             REGDB_E_CLASSNOTREG},
        };
        for (const Case& c : cases) {
            void* out = reinterpret_cast<void*>(1);
            EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer, c.context, IID_IUnknown, &out), c.hr) << c.what;
            EXPECT_EQ(out, nullptr) << c.what;
        }
        // Asks only that these classes are known. A different failure would pass, which is why the
        // release below tests the pointer first.
        for (const CLSID* clsid : {&CLSID_PortableDeviceManager, &CLSID_PortableDeviceFTM, &CLSID_PortableDeviceValues,
                                   &CLSID_PortableDeviceKeyCollection, &CLSID_PortableDevicePropVariantCollection}) {
            IUnknown* out = nullptr;
            HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                          reinterpret_cast<void**>(&out));
            EXPECT_NE(hr, REGDB_E_CLASSNOTREG);
            if (out) out->Release();
        }
        CoUninitialize();
    });
}

TEST_F(ComTest, CreationsAreLoggedAndFailedByClass) {
    OnThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The fault naming the class and the plain one count separately. The key collection takes
        // the first, so the plain fault still waits for the first creation of the unknown class.
        qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceKeyCollection", 1, "0x80070005");
        qeltest::AddFault("CoCreateInstance", 1, "null");
        void* out = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
                  E_ACCESSDENIED);
        EXPECT_EQ(out, nullptr);
        // The "null" fault reports success but hands out no object; the next call, with the fault
        // used up, gets the ordinary answer.
        EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), S_OK);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
        CoUninitialize();
    });
    auto keys = LogEntries("CoCreateInstance:CLSID_PortableDeviceKeyCollection");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["args"]["clsid"], "{DE2D022D-2480-43BE-97F0-D1FA2CF98F4F}");
    EXPECT_EQ(keys[0]["args"]["riid"], "{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(keys[0]["args"]["clsContext"], 1);
    EXPECT_EQ(keys[0]["result"], "0x80070005");
    // The plain name collects just the two unknown-class calls, as the key collection is logged
    // under its own name.
    auto unknown = LogEntries("CoCreateInstance");
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0]["result"], "0x00000000");
    EXPECT_EQ(unknown[1]["result"], "0x80040154");
    // COINIT_MULTITHREADED has the value 0.
    EXPECT_EQ(LogEntries("CoInitializeEx")[0]["args"]["coInit"], 0);
    // CoUninitialize returns void, so its entry carries no result key at all.
    EXPECT_EQ(LogEntries("CoUninitialize")[0].count("result"), 0u);
}

}  // namespace
