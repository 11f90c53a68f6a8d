// The memory the command-line host holds per listed entry: its own code (tools/qelmtp) run in
// this process over one folder of 200,000 files on the folder-backed device, with every heap
// block counted that the host allocates on the command's thread outside the library's calls (the
// library and the simulated device behind it are not the host's, nor is what the device's bulk
// reports allocate on its own threads). The peak of those bytes during one command, divided by
// the entries:
//   ls (the table), ls --tsv, ls --json, tree, and get -r --skip-existing (its plan; every file
//   is there already, so nothing is copied).
// names/entry: the heap text of the names and IDs the form keeps (an entry's name and ID for the
// forms that keep entries, tree and the plan; none for ls, which prints as it reads);
// beyond_names: bytes/entry less that. Target: at most about 200 bytes per entry beyond the
// names; the streaming forms' peak is their read buffers, the same at any number of entries.
//
//   host_memory_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "session.h"
#include "work_dir.h"

namespace {

constexpr int kEntries = 200000;

thread_local int t_inLibrary = 0;
// The thread running the measured command: the simulated service answers bulk requests on threads
// of its own, and what it (and the library's callback there) allocates is not the host's.
thread_local bool t_command = false;
std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0}, g_peak{0};

// Every block carries its size and whether it was counted, so that a block made before the
// measurement, or inside the library, is not taken off when it goes.
struct alignas(16) Header {
    std::size_t size;
    bool counted;
};

void* Allocate(std::size_t n) {
    auto* h = static_cast<Header*>(std::malloc(n + sizeof(Header)));
    if (h == nullptr) throw std::bad_alloc();
    h->size = n;
    h->counted = g_counting.load(std::memory_order_relaxed) && t_command && t_inLibrary == 0;
    if (h->counted) {
        const long long now = g_live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
        long long peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return h + 1;
}

void Free(void* p) noexcept {
    if (p == nullptr) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (h->counted) g_live.fetch_sub(static_cast<long long>(h->size));
    std::free(h);
}

// The exports, each call marked as the library's.
template <auto F>
struct Wrap;
template <typename R, typename... A, R (*F)(A...) noexcept>
struct Wrap<F> {
    static R Call(A... a) noexcept {
        ++t_inLibrary;
        struct Leave {
            ~Leave() { --t_inLibrary; }
        } leave;
        return F(a...);
    }
};

qelmtp::Api WrappedApi() {
    qelmtp::Api api;
    api.Initialize = &Wrap<&QelMtp_Initialize>::Call;
    api.Finalize = &Wrap<&QelMtp_Finalize>::Call;
    api.ClearStatus = &Wrap<&QelMtp_ClearStatus>::Call;
    api.GetStatus = &Wrap<&QelMtp_GetStatus>::Call;
    api.GetDevices = &Wrap<&QelMtp_GetDevices>::Call;
    api.OpenDevice = &Wrap<&QelMtp_OpenDevice>::Call;
    api.CloseDevice = &Wrap<&QelMtp_CloseDevice>::Call;
    api.GetObjects = &Wrap<&QelMtp_GetObjects>::Call;
    api.UploadFile = &Wrap<&QelMtp_UploadFile>::Call;
    api.DownloadFile = &Wrap<&QelMtp_DownloadFile>::Call;
    api.CreateFolder = &Wrap<&QelMtp_CreateFolder>::Call;
    api.RenameObject = &Wrap<&QelMtp_RenameObject>::Call;
    api.RemoveObject = &Wrap<&QelMtp_RemoveObject>::Call;
    api.Abort = &Wrap<&QelMtp_Abort>::Call;
    api.GetObjectDetails = &Wrap<&QelMtp_GetObjectDetails>::Call;
    return api;
}

namespace fs = std::filesystem;

fs::path WorkDir() {
    static const fs::path dir = [] {
        const fs::path d = bench_work::MakeWorkDir("qelmtp-memory-bench");
        fs::create_directories(d / "phone" / "many");
        fs::create_directories(d / "copy" / "many");
        char name[32];
        for (int i = 0; i < kEntries; ++i) {
            std::snprintf(name, sizeof name, "file-%06d.dat", i);
            std::ofstream(d / "phone" / "many" / name);
            std::ofstream(d / "copy" / "many" / name);
            // The copy as a run leaves it: the same size and modification time.
            fs::last_write_time(d / "copy" / "many" / name, fs::last_write_time(d / "phone" / "many" / name));
        }
        return d;
    }();
    return dir;
}

// The heap bytes of a string's own text (none while it fits in the string itself).
std::size_t TextBytes(const std::string& s) {
    return s.size() > std::string().capacity() ? s.size() + 1 : 0;
}

struct Device {
    qelmtp::Api api = WrappedApi();
    double namesPerEntry = 0;  // the text of the names and IDs, per entry
    Device() {
        const fs::path phone = WorkDir() / "phone";
        QelMtpSim_Reset();
        QelMtpSim_SetCallLog(0);
        QelMtpSim_AttachFolder(("folder:" + phone.string()).c_str(), "phone", phone.c_str());
        api.Initialize();
        qelmtp::Session session(api, "");
        qelmtp::Target folder;
        session.EnsureOpen();
        session.Resolve("/phone/many", folder);
        std::size_t bytes = 0;
        session.ForEachChild(folder.id, [&](qelmtp::ObjectEntry& e) { bytes += TextBytes(e.id) + TextBytes(e.name); });
        namesPerEntry = static_cast<double>(bytes) / kEntries;
    }
    ~Device() {
        api.CloseDevice();
        api.Finalize();
        QelMtpSim_Reset();
    }
};

// The forms measured; `keeps`: the form holds every entry (its name and ID) until it ends, where
// the others print each line as they read it and hold no name at all.
struct Form {
    const char* label;
    const char* command;
    bool tsv, json, copy, keeps;
};
constexpr Form kForms[] = {
    {"ls", "ls", false, false, false, false},
    {"ls --tsv", "ls", true, false, false, false},
    {"ls --json", "ls", false, true, false, false},
    {"tree", "tree", false, false, false, true},
    {"get -r --skip-existing (plan)", "get", false, false, true, true},
};

// range(0): the form.
void BM_HostBytesPerEntry(benchmark::State& state) {
    static Device device;
    const Form& form = kForms[state.range(0)];
    qelmtp::CommandLine line;
    line.command = form.command;
    line.args = {"/phone/many"};
    line.tsv = form.tsv;
    line.json = form.json;
    if (form.copy) {
        line.recursive = line.skipExisting = true;
        line.args.push_back((WorkDir() / "copy").string());
    }
    for (auto _ : state) {
        qelmtp::Session session(device.api, "");
        // The output goes nowhere; the benchmark's own table comes after.
        std::fflush(stdout);
        const int saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        g_live = 0;
        g_peak = 0;
        g_counting = true;
        t_command = true;
        const int rc = session.Run(line);
        t_command = false;
        g_counting = false;
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null);
        state.counters["exit"] = rc;
    }
    const double names = form.keeps ? device.namesPerEntry : 0;
    state.SetLabel(form.label);
    state.counters["entries"] = kEntries;
    state.counters["peak_MiB"] = static_cast<double>(g_peak.load()) / (1024.0 * 1024.0);
    state.counters["bytes/entry"] = static_cast<double>(g_peak.load()) / kEntries;
    state.counters["names/entry"] = names;
    state.counters["beyond_names"] = static_cast<double>(g_peak.load()) / kEntries - names;
}
BENCHMARK(BM_HostBytesPerEntry)->DenseRange(0, static_cast<int>(std::size(kForms)) - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

int main(int argc, char** argv) { return bench_work::RunThenRemove(argc, argv, WorkDir); }
