// Listing cost per child on the simulated device, call log off: the library's QelMtp_GetObjects
// against a bare loop that only enumerates and requests the properties through the same
// simulated service (the floor). Also the library's peak memory (heap bytes and task-memory
// blocks), which must not grow with the number of children.
//
//   listing_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "platform/holders.h"

namespace {

// Must equal the pnpId in Scenario, and kParent the id of its folder object. The scenario takes
// these values as narrow JSON text, so a change in one place needs the same change in the other.
constexpr char16_t kPnpId16[] = u"bench";
constexpr char16_t kParent[] = u"F";
constexpr char16_t kListPath[] = u"/tmp/qel-listing-bench.txt";

// A storage, a folder "F", and `children` files under it with all seven properties.
std::string Scenario(int64_t children) {
    std::string s = R"({"devices":[{"pnpId":"bench","friendlyName":"Bench","objects":[)"
                    R"({"id":"S","parent":"DEVICE","kind":"storage","name":"Internal storage"},)"
                    R"({"id":"F","parent":"S","kind":"folder","name":"DCIM"})";
    for (int64_t i = 0; i < children; ++i) {
        const std::string n = std::to_string(i);
        // Each file brings its own leading comma, which is valid because the storage and the
        // folder come before it. For i = 5 this gives id "o5", name "IMG_5", originalFileName
        // "IMG_5.JPG" and size 1000005.
        s += R"(,{"id":"o)" + n + R"(","parent":"F","kind":"file","name":"IMG_)" + n +
             R"(","originalFileName":"IMG_)" + n + R"(.JPG","persistentUniqueId":"puid-)" + n +
             R"(","size":)" + std::to_string(1000000 + i) + "}";
    }
    return s + "]}]}";
}

// A fresh simulated world with the folder, log off, peaks back to the live values.
bool Prepare(benchmark::State& state, int64_t children) {
    QelMtpSim_Reset();
    QelMtpSim_SetCallLog(0);
    // The temporary string lives until the call returns, so its text stays valid during the load.
    // On failure the run is marked as skipped here, and callers only have to clean up.
    if (QelMtpSim_LoadScenario(Scenario(children).c_str()) != 0) {
        state.SkipWithError(QelMtpSim_LastError());
        return false;
    }
    return true;
}

uint32_t LastStatus() {
    int32_t hr = 0;
    uint64_t bytes = 0, size = 0;
    char16_t message[QELMTP_MESSAGE_CAPACITY];
    return QelMtp_GetStatus(&hr, &bytes, &size, message);
}

// The inverted rate reads as seconds per child: 100 iterations over 1,000 children in 2 s give
// 50,000 children per second, shown as 20 us. Similar values at both sizes mean the cost is
// linear.
void ReportPerChild(benchmark::State& state, int64_t children) {
    state.SetItemsProcessed(state.iterations() * children);
    state.counters["per_child"] = benchmark::Counter(
        static_cast<double>(children), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ReportPeaks(benchmark::State& state) {
    state.counters["allocationPeak"] = static_cast<double>(QelMtpSim_GetCounter("allocationPeak"));
    state.counters["taskmemPeak"] = static_cast<double>(QelMtpSim_GetCounter("taskmemPeak"));
}

void BM_LibraryListing(benchmark::State& state) {
    const int64_t children = state.range(0);
    QelMtp_Initialize();
    if (Prepare(state, children)) {
        // Clears the status first, so that what LastStatus reads next belongs to the open.
        QelMtp_ClearStatus();
        QelMtp_OpenDevice(kPnpId16);
        if (LastStatus() != QelMtpStatus_Success) {
            state.SkipWithError("the simulated device could not be opened");
        } else {
            // Each pass rewrites the same list file, so writing it is part of the measured time.
            // The status is read once after the loop, which keeps that check out of the timing.
            for (auto _ : state) QelMtp_GetObjects(kParent, kListPath);
            if (LastStatus() != QelMtpStatus_Success) state.SkipWithError("the listing did not succeed");
            ReportPerChild(state, children);
            ReportPeaks(state);
        }
        QelMtp_CloseDevice();
    }
    // The narrow spelling of kListPath, since std::remove takes char; the two must name the same
    // file.
    std::remove("/tmp/qel-listing-bench.txt");
    QelMtp_Finalize();
}

// The floor: one enumeration and one GetValues per child through one properties interface
// and one key collection, nothing read from the values, nothing written.
void BM_BareEnumerateAndRequest(benchmark::State& state) {
    const int64_t children = state.range(0);
    QelMtp_Initialize();
    if (Prepare(state, children)) {
        // These holders live inside this block, so the interfaces are released before
        // QelMtp_Finalize runs below.
        qel::ComPtr<IPortableDevice> device;
        qel::ComPtr<IPortableDeviceValues> clientInfo;
        qel::ComPtr<IPortableDeviceContent> content;
        qel::ComPtr<IPortableDeviceProperties> properties;
        qel::ComPtr<IPortableDeviceKeyCollection> keys;
        // The && chain stops at the first failure, so no step uses an interface that an earlier
        // step did not deliver.
        bool ready =
            SUCCEEDED(CoCreateInstance(CLSID_PortableDeviceFTM, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDevice,
                                       device.put_void())) &&
            SUCCEEDED(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IPortableDeviceValues, clientInfo.put_void())) &&
            SUCCEEDED(device->Open(kPnpId16, clientInfo.get())) && SUCCEEDED(device->Content(content.put())) &&
            SUCCEEDED(content->Properties(properties.put())) &&
            SUCCEEDED(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IPortableDeviceKeyCollection, keys.put_void()));
        if (!ready) {
            state.SkipWithError("the simulated device could not be reached");
        } else {
            // Filled once before the timed loop; every request then reuses the same collection.
            for (const PROPERTYKEY* key : {&WPD_OBJECT_PARENT_ID, &WPD_OBJECT_ORIGINAL_FILE_NAME, &WPD_OBJECT_NAME,
                                           &WPD_OBJECT_PERSISTENT_UNIQUE_ID, &WPD_OBJECT_FORMAT,
                                           &WPD_OBJECT_CONTENT_TYPE, &WPD_OBJECT_SIZE})
                keys->Add(*key);
            int64_t seen = 0;
            for (auto _ : state) {
                qel::ComPtr<IEnumPortableDeviceObjectIDs> enumerator;
                HRESULT hr = content->EnumObjects(0, kParent, nullptr, enumerator.put());
                // By the COM convention, Next returns S_FALSE when it hands out fewer IDs than
                // asked, so the last short batch is still processed before the loop ends: 25
                // children come as 10, 10 and 5. A failed EnumObjects skips the loop and shows up
                // in the count check.
                while (hr == S_OK) {
                    LPWSTR ids[10] = {};
                    ULONG fetched = 0;
                    hr = enumerator->Next(10, ids, &fetched);
                    for (ULONG i = 0; i < fetched && i < 10; ++i) {
                        qel::ComPtr<IPortableDeviceValues> values;
                        properties->GetValues(ids[i], keys.get(), values.put());
                        // The caller owns each ID string, and it is freed only after GetValues has
                        // used it. Keeping them would make taskmemPeak grow with the number of
                        // children.
                        CoTaskMemFree(ids[i]);
                        ++seen;
                    }
                }
            }
            // The count runs over all iterations, so 3 passes over 1,000 children must give 3,000.
            if (seen != children * static_cast<int64_t>(state.iterations()))
                state.SkipWithError("the enumeration did not hand out every child");
            ReportPerChild(state, children);
            ReportPeaks(state);
        }
    }
    QelMtp_Finalize();
}

// Both benchmarks use the same two sizes, so each library figure has a floor to compare with, and
// the hundredfold step shows whether the peaks grow with the folder.
BENCHMARK(BM_LibraryListing)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareEnumerateAndRequest)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
