// The command-line host's resident memory beyond the scenario's, for one folder of 1,000, 100,000
// and 1,000,000 children: the host's own code (tools/qelmtp) run in this process over a simulated
// device that holds them. The scenario is loaded first (its text freed, the heap trimmed); the
// command runs once to touch its code, then is measured: the peak resident set during it (VmHWM,
// reset through /proc/self/clear_refs) less the resident set just before it. Forms:
//   enumerate: no host, no library: one EnumObjects and Next in batches of 1,000 to the end, the
//     IDs freed. What the simulated service itself holds for one enumeration (its snapshot of the
//     child IDs); on the real platform that is the system's, not the host's.
//   ls --tsv: each line printed as it is read; ls: the table, its list file read twice.
// host_MiB is a form's beyond_MiB less the enumeration's at the same size: flat means the same
// figure at every size. allocationPeak: the library's heap peak since the world was loaded.
//
//   host_resident_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "listing_scenario.h"
#include "api.h"
#include "platform/holders.h"
#include "session.h"

namespace {

using bench_listing::Scenario;

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// The resident set now; the peak starts again from it.
long ResetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKiB("VmRSS");
}

qelmtp::Api LibraryApi() {
    qelmtp::Api api;
    api.Initialize = &QelMtp_Initialize;
    api.Finalize = &QelMtp_Finalize;
    api.ClearStatus = &QelMtp_ClearStatus;
    api.GetStatus = &QelMtp_GetStatus;
    api.GetDevices = &QelMtp_GetDevices;
    api.OpenDevice = &QelMtp_OpenDevice;
    api.CloseDevice = &QelMtp_CloseDevice;
    api.GetObjects = &QelMtp_GetObjects;
    api.UploadFile = &QelMtp_UploadFile;
    api.DownloadFile = &QelMtp_DownloadFile;
    api.CreateFolder = &QelMtp_CreateFolder;
    api.RenameObject = &QelMtp_RenameObject;
    api.RemoveObject = &QelMtp_RemoveObject;
    api.Abort = &QelMtp_Abort;
    api.GetObjectDetails = &QelMtp_GetObjectDetails;
    return api;
}

// The world of `children`, loaded once for every form of that size.
bool Load(benchmark::State& state, int64_t children) {
    static int64_t loaded = -1;
    if (loaded == children) return true;
    QelMtpSim_Reset();
    QelMtpSim_SetCallLog(0);
    if (QelMtpSim_LoadScenario(Scenario(children).c_str()) != 0) {
        state.SkipWithError(QelMtpSim_LastError());
        loaded = -1;
        return false;
    }
    loaded = children;
    return true;
}

// One enumeration of the folder without the host or the library: the device's own share.
int64_t Enumerate() {
    qel::ComPtr<IPortableDevice> device;
    qel::ComPtr<IPortableDeviceValues> clientInfo;
    qel::ComPtr<IPortableDeviceContent> content;
    qel::ComPtr<IEnumPortableDeviceObjectIDs> enumerator;
    if (FAILED(CoCreateInstance(CLSID_PortableDeviceFTM, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDevice,
                                device.put_void())) ||
        FAILED(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                                clientInfo.put_void())) ||
        FAILED(device->Open(u"bench", clientInfo.get())) || FAILED(device->Content(content.put())) ||
        FAILED(content->EnumObjects(0, u"F", nullptr, enumerator.put())))
        return -1;
    int64_t seen = 0;
    HRESULT hr = S_OK;
    while (hr == S_OK) {
        LPWSTR ids[1000] = {};
        ULONG fetched = 0;
        hr = enumerator->Next(1000, ids, &fetched);
        for (ULONG i = 0; i < fetched && i < 1000; ++i) CoTaskMemFree(ids[i]);
        seen += fetched;
    }
    device->Close();
    return seen;
}

// range(0): the children; range(1): 0 enumerate, 1 ls --tsv, 2 ls.
void BM_HostResidentBeyondScenario(benchmark::State& state) {
    static const char* const kNames[] = {"enumerate (the device's share)", "ls --tsv", "ls"};
    static std::map<int64_t, long> deviceShare;  // KiB, by children
    const int64_t children = state.range(0), form = state.range(1);
    state.SetLabel(kNames[form]);
    if (!Load(state, children)) return;
    const qelmtp::Api api = LibraryApi();
    QelMtp_Initialize();
    qelmtp::CommandLine line;
    line.command = "ls";
    line.args = {"/Internal storage/DCIM"};
    line.tsv = form == 1;
    const auto run = [&] {
        if (form == 0) return Enumerate() == children ? 0 : 1;
        qelmtp::Session session(api, "");
        return session.Run(line);
    };
    // The output goes nowhere; the benchmark's own table comes after.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    int rc = run();
    long before = 0, peak = 0;
    for (auto _ : state) {
        before = ResetPeak();
        rc |= run();
        peak = StatusKiB("VmHWM");
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    QelMtp_CloseDevice();
    QelMtp_Finalize();
    if (rc != 0) state.SkipWithError("the command did not succeed");
    state.counters["children"] = static_cast<double>(children);
    state.counters["scenario_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["beyond_MiB"] = static_cast<double>(peak - before) / 1024.0;
    if (form == 0) deviceShare[children] = peak - before;
    if (deviceShare.count(children) != 0)
        state.counters["host_MiB"] = static_cast<double>(peak - before - deviceShare[children]) / 1024.0;
    state.counters["allocationPeak"] = static_cast<double>(QelMtpSim_GetCounter("allocationPeak"));
}
// Every form of one size after another, so that each world is loaded once.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t children : {1000, 100000, 1000000})
        for (int64_t form = 0; form < 3; ++form) b->Args({children, form});
}
BENCHMARK(BM_HostResidentBeyondScenario)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
