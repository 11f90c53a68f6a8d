// Listing cost per child on the simulated device, call log off: the library's QelMtp_GetObjects
// against a bare loop that only enumerates and requests the properties through the same
// simulated service (the floor). Also the library's peak memory (heap bytes and task-memory
// blocks), which must not grow with the number of children, for both listings.
//
// BM_ListingDeviceCost: what a listing of 5,000 children costs on a phone, as the simulated
// cost model charges it (500 us per round trip, 30 MB/s, charged time, no waiting):
// QelMtp_GetObjects (arg 0), QelMtp_GetObjectDetails (1), and QelMtp_GetObjectDetails on a
// device without the bulk interface (2): round trips and charged seconds per listing.
//
//   listing_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "listing_scenario.h"
#include "platform/holders.h"

namespace {

// This and kParent have to match the "pnpId" of the device and the "id" of the folder in
// bench_listing::Scenario; a change on one side alone leaves nothing to open or list.
constexpr char16_t kPnpId16[] = u"bench";
constexpr char16_t kParent[] = u"F";
// RunListing and BM_ListingDeviceCost delete this file through a narrow literal of the same path,
// so the three must change together.
constexpr char16_t kListPath[] = u"/tmp/qel-listing-bench.txt";

using bench_listing::Scenario;

// A fresh simulated world with the folder, log off, peaks back to the live values.
bool Prepare(benchmark::State& state, int64_t children, const std::string& deviceKeys = "") {
    QelMtpSim_Reset();
    QelMtpSim_SetCallLog(0);
    // The scenario text is a temporary that dies with this condition, so its memory is not held
    // while a benchmark loop runs.
    if (QelMtpSim_LoadScenario(Scenario(children, deviceKeys).c_str()) != 0) {
        state.SkipWithError(QelMtpSim_LastError());
        return false;
    }
    return true;
}

// The library's calls here return nothing, so this is how the benchmarks learn of a failure; only
// the code is kept, the other outputs are dropped.
uint32_t LastStatus() {
    int32_t hr = 0;
    uint64_t bytes = 0, size = 0;
    char16_t message[QELMTP_MESSAGE_CAPACITY];
    return QelMtp_GetStatus(&hr, &bytes, &size, message);
}

void ReportPerChild(benchmark::State& state, int64_t children) {
    state.SetItemsProcessed(state.iterations() * children);
    // The rate flag multiplies the children by the iterations and divides by the measured time;
    // kInvert turns that into seconds per child. With 1,000 children, 10 iterations and 0.02 s,
    // 500,000 per second becomes 2 microseconds.
    state.counters["per_child"] = benchmark::Counter(
        static_cast<double>(children), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ReportPeaks(benchmark::State& state) {
    state.counters["allocationPeak"] = static_cast<double>(QelMtpSim_GetCounter("allocationPeak"));
    state.counters["taskmemPeak"] = static_cast<double>(QelMtpSim_GetCounter("taskmemPeak"));
}

using Listing = void (*)(const QelMtpChar* parent, const QelMtpChar* path);

// Both listing calls share this signature, so one body times either of them under the same setup,
// checks and counters.
void RunListing(benchmark::State& state, Listing list) {
    const int64_t children = state.range(0);
    QelMtp_Initialize();
    if (Prepare(state, children)) {
        QelMtp_ClearStatus();
        QelMtp_OpenDevice(kPnpId16);
        if (LastStatus() != QelMtpStatus_Success) {
            state.SkipWithError("the simulated device could not be opened");
        } else {
            for (auto _ : state) list(kParent, kListPath);
            if (LastStatus() != QelMtpStatus_Success) state.SkipWithError("the listing did not succeed");
            ReportPerChild(state, children);
            ReportPeaks(state);
        }
        // Also reached when the open failed; only a scenario that did not load skips it.
        QelMtp_CloseDevice();
    }
    std::remove("/tmp/qel-listing-bench.txt");
    QelMtp_Finalize();
}

void BM_LibraryListing(benchmark::State& state) { RunListing(state, QelMtp_GetObjects); }
void BM_DetailListing(benchmark::State& state) { RunListing(state, QelMtp_GetObjectDetails); }

// At this latency 5,000 round trips alone are charged 2.5 s, so a listing that makes one trip per
// child stands out clearly from one that fetches in bulk.
constexpr uint32_t kPhoneLatencyUs = 500;
constexpr uint64_t kPhoneBytesPerSecond = 30000000;
constexpr int64_t kCostChildren = 5000;

void BM_ListingDeviceCost(benchmark::State& state) {
    const int64_t mode = state.range(0);
    QelMtp_Initialize();
    // The key fragment ends in a comma because Scenario splices it directly before "objects"; the
    // empty string for modes 0 and 1 leaves the JSON valid too.
    if (Prepare(state, kCostChildren, mode == 2 ? R"("bulk":false,)" : "")) {
        // Set after Prepare, which resets the simulated world, and before the baselines below are
        // read.
        QelMtpSim_SetDeviceCost(kPhoneLatencyUs, kPhoneBytesPerSecond, 0);
        QelMtp_ClearStatus();
        QelMtp_OpenDevice(kPnpId16);
        if (LastStatus() != QelMtpStatus_Success) {
            state.SkipWithError("the simulated device could not be opened");
        } else {
            const Listing list = mode == 0 ? QelMtp_GetObjects : QelMtp_GetObjectDetails;
            // Baselines taken after the open, so that its own trips and charged time are
            // subtracted from the listing's figures.
            const int64_t trips = QelMtpSim_GetCounter("roundTrips");
            const int64_t charged = QelMtpSim_GetCounter("deviceMicroseconds");
            for (auto _ : state) list(kParent, kListPath);
            if (LastStatus() != QelMtpStatus_Success) state.SkipWithError("the listing did not succeed");
            // Dividing by the iterations keeps both counters per listing, even if the registration
            // below stops fixing the count at one.
            const double n = static_cast<double>(state.iterations());
            state.counters["roundTrips"] = static_cast<double>(QelMtpSim_GetCounter("roundTrips") - trips) / n;
            state.counters["charged_s"] =
                static_cast<double>(QelMtpSim_GetCounter("deviceMicroseconds") - charged) / n / 1e6;
            ReportPeaks(state);
        }
        QelMtp_CloseDevice();
    }
    std::remove("/tmp/qel-listing-bench.txt");
    QelMtp_Finalize();
}

// The floor: one enumeration and one GetValues per child through one properties interface
// and one key collection, nothing read from the values, nothing written.
void BM_BareEnumerateAndRequest(benchmark::State& state) {
    const int64_t children = state.range(0);
    QelMtp_Initialize();
    if (Prepare(state, children)) {
        // These pointers live in this block so that they are released before QelMtp_Finalize runs.
        qel::ComPtr<IPortableDevice> device;
        qel::ComPtr<IPortableDeviceValues> clientInfo;
        qel::ComPtr<IPortableDeviceContent> content;
        qel::ComPtr<IPortableDeviceProperties> properties;
        qel::ComPtr<IPortableDeviceKeyCollection> keys;
        // The chain stops at the first failure, so no step uses a pointer that an earlier one
        // failed to fill.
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
            for (const PROPERTYKEY* key : {&WPD_OBJECT_PARENT_ID, &WPD_OBJECT_ORIGINAL_FILE_NAME, &WPD_OBJECT_NAME,
                                           &WPD_OBJECT_PERSISTENT_UNIQUE_ID, &WPD_OBJECT_FORMAT,
                                           &WPD_OBJECT_CONTENT_TYPE, &WPD_OBJECT_SIZE})
                keys->Add(*key);
            int64_t seen = 0;
            for (auto _ : state) {
                // A new enumerator per iteration starts again at the first child.
                qel::ComPtr<IEnumPortableDeviceObjectIDs> enumerator;
                HRESULT hr = content->EnumObjects(0, kParent, nullptr, enumerator.put());
                // The batch is handled before hr is tested again, so a short last batch that comes
                // with S_FALSE still counts. A failed EnumObjects skips the loop and shows up in
                // the count below.
                while (hr == S_OK) {
                    LPWSTR ids[10] = {};
                    ULONG fetched = 0;
                    hr = enumerator->Next(10, ids, &fetched);
                    for (ULONG i = 0; i < fetched && i < 10; ++i) {
                        qel::ComPtr<IPortableDeviceValues> values;
                        properties->GetValues(ids[i], keys.get(), values.put());
                        // Next hands each ID over as task memory that the caller must free;
                        // otherwise taskmemPeak would grow with the children.
                        CoTaskMemFree(ids[i]);
                        ++seen;
                    }
                }
            }
            // The count runs over all iterations: 3 passes over 1,000 children must give 3,000.
            if (seen != children * static_cast<int64_t>(state.iterations()))
                state.SkipWithError("the enumeration did not hand out every child");
            ReportPerChild(state, children);
            ReportPeaks(state);
        }
    }
    QelMtp_Finalize();
}

BENCHMARK(BM_LibraryListing)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
// A single iteration keeps the run with a million children affordable.
BENCHMARK(BM_DetailListing)->Arg(1000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingDeviceCost)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
// The same sizes as BM_LibraryListing, so that per_child can be compared line by line.
BENCHMARK(BM_BareEnumerateAndRequest)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
