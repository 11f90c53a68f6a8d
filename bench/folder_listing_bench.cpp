// Listing a folder-backed device: the cost per file of QelMtp_GetObjects over a directory of
// 20,000 and 100,000 files (one enumeration, one property request per file, each one stat
// relative to the listed folder's handle), against `ls -f` over the same directory.
//
//   folder_listing_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "QelMtpLib.h"
#include "QelMtpSim.h"

namespace {

namespace fs = std::filesystem;

constexpr char kListPath[] = "/tmp/qel-folder-listing-bench.txt";

// A directory of `files` small files, made once per size and removed at exit.
const std::string& Directory(int64_t files) {
    static std::map<int64_t, std::string> made;
    static struct Cleanup {
        ~Cleanup() {
            for (const auto& [n, dir] : made) fs::remove_all(dir);
            std::remove(kListPath);
        }
    } cleanup;
    auto it = made.find(files);
    if (it != made.end()) return it->second;
    std::string dir = (fs::temp_directory_path() / ("qel-folder-bench-" + std::to_string(files))).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int64_t i = 0; i < files; ++i) {
        int fd = ::open((dir + "/IMG_" + std::to_string(i) + ".JPG").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)::write(fd, "x", 1);
            ::close(fd);
        }
    }
    return made.emplace(files, dir).first->second;
}

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

uint32_t LastStatus() {
    int32_t hr = 0;
    uint64_t bytes = 0, size = 0;
    char16_t message[QELMTP_MESSAGE_CAPACITY];
    return QelMtp_GetStatus(&hr, &bytes, &size, message);
}

void PerFile(benchmark::State& state, int64_t files) {
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["per_file"] = benchmark::Counter(static_cast<double>(files),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_LibraryListing(benchmark::State& state) {
    const int64_t files = state.range(0);
    const std::string& dir = Directory(files);
    QelMtp_Initialize();
    QelMtpSim_Reset();
    QelMtpSim_SetCallLog(0);
    if (QelMtpSim_AttachFolder("bench", "Bench", dir.c_str()) != 0) {
        state.SkipWithError(QelMtpSim_LastError());
    } else {
        QelMtp_OpenDevice(u"bench");
        const std::u16string list = U16(kListPath);
        for (auto _ : state) QelMtp_GetObjects(u"s1", list.c_str());
        if (LastStatus() != QelMtpStatus_Success) state.SkipWithError("the listing did not succeed");
        PerFile(state, files);
        QelMtp_CloseDevice();
    }
    QelMtpSim_Reset();
    QelMtp_Finalize();
}

// The floor a user compares with: `ls -f` (no sort, no stat), its start-up included.
void BM_LsF(benchmark::State& state) {
    const int64_t files = state.range(0);
    const std::string command = "ls -f '" + Directory(files) + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ls -f failed");
    PerFile(state, files);
}

BENCHMARK(BM_LibraryListing)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LsF)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
