// Recursive copies through the command-line host, run as a user runs it (a child process per job,
// the cost model's charge written with --counters):
//
// - get -r and put -r of a tree of 3,000 small files in 40 folders, and the re-run with
//   --skip-existing that finds everything there: the requests that reach the device (the cost
//   model's round trips, as a real device answers each over USB) against the least number the job
//   needs, measured by doing only that job's exports in this process (open, one GetObjectDetails
//   per folder, one DownloadFile or UploadFile per file, one CreateFolder per folder and one
//   listing of each parent that got new folders, close); the wall time, without a call delay and
//   with 100 us per round trip.
// (The memory the host holds per entry: host_memory_bench.)
//
//   copy_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "host_run.h"
#include "work_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 8, kSubFolders = 4, kFilesPerFolder = 75;  // 8 + 32 folders, 3,000 files

using bench_host::Run;

fs::path WorkDir() {
    static const fs::path dir = bench_work::MakeWorkDir("qelmtp-copy-bench");
    return dir;
}

// qelmtp with these arguments, its round trips written to a file of the work folder and read
// back into `roundTrips`; stdout and stderr to /dev/null.
Run RunHost(const std::vector<std::string>& args, std::int64_t* roundTrips = nullptr) {
    const fs::path counters = WorkDir() / "counters.json";
    std::vector<std::string> argv{"--counters", counters.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Run run = bench_host::RunHost(QELMTP_HOST, argv);
    if (roundTrips != nullptr) {
        std::ifstream in(counters);
        const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
        *roundTrips = j.is_discarded() ? -1 : j.value("roundTrips", std::int64_t{-1});
    }
    return run;
}

std::int64_t RoundTrips() { return QelMtpSim_GetCounter("roundTrips"); }

std::u16string U16(const std::string& utf8) {
    std::u16string out;
    for (unsigned char c : utf8) out += static_cast<char16_t>(c);  // the bench's paths are ASCII
    return out;
}

void WriteFile(const fs::path& p, std::size_t size) {
    std::ofstream(p, std::ios::binary) << std::string(size, static_cast<char>('a' + size % 26));
}

// The tree of small files: src/tNN/sNN/fNNN.bin, 100 to 1,100 bytes each.
fs::path SourceTree() {
    static const fs::path root = [] {
        const fs::path r = WorkDir() / "src";
        int n = 0;
        for (int t = 0; t < kTopFolders; ++t) {
            const fs::path top = r / ("t" + std::to_string(t));
            fs::create_directories(top);
            for (int f = 0; f < kFilesPerFolder / 3; ++f) WriteFile(top / ("f" + std::to_string(f) + ".bin"), 100 + (n++ * 37) % 1000);
            for (int s = 0; s < kSubFolders; ++s) {
                const fs::path sub = top / ("s" + std::to_string(s));
                fs::create_directories(sub);
                const int files = s == 0 ? kFilesPerFolder + 2 * kFilesPerFolder / 3 : kFilesPerFolder;
                for (int f = 0; f < files; ++f) WriteFile(sub / ("f" + std::to_string(f) + ".bin"), 100 + (n++ * 37) % 1000);
            }
        }
        return r;
    }();
    return root;
}

std::size_t FileCount(const fs::path& root) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
    return n;
}

// The floors, in this process through the exports, only what the job needs. The folders are
// listed as the host lists them, through GetObjectDetails: per folder, Next for up to 1,000 IDs
// at a time and one bulk report per batch of children (100 on the simulated device), not one
// GetValues per child as GetObjects costs.
struct Least {
    std::int64_t copy = 0, skipped = 0;
};

struct Child {
    std::string id, name;
    bool folder = false;
};

// The children of `parent` from its detail list (the bench's names and IDs are plain ASCII
// without a backslash, so nothing in them is escaped).
std::vector<Child> ListChildren(const std::string& parent) {
    const fs::path list = WorkDir() / "least-list.txt";
    QelMtp_ClearStatus();
    QelMtp_GetObjectDetails(U16(parent).c_str(), U16(list.string()).c_str());
    std::vector<Child> children;
    std::ifstream in(list, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() >= 3) children.push_back({f[0], f[2], f[1] == "FOLDER"});
    }
    return children;
}

// The download: every folder listed once, every file downloaded once; the re-run the listings
// alone.
Least LeastForGet(const fs::path& source) {
    Least least;
    QelMtpSim_Reset();
    const std::string pnp = "folder:" + source.string();
    QelMtpSim_AttachFolder(pnp.c_str(), "src", source.c_str());
    QelMtp_Initialize();
    const fs::path out = WorkDir() / "least-out.bin";
    for (bool download : {true, false}) {
        const std::int64_t start = RoundTrips();
        QelMtp_OpenDevice(U16(pnp).c_str());
        std::vector<std::string> folders{"s1"};
        for (std::size_t i = 0; i < folders.size(); ++i) {
            for (const Child& c : ListChildren(folders[i])) {
                if (c.folder) folders.push_back(c.id);
                else if (download) {
                    QelMtp_ClearStatus();
                    QelMtp_DownloadFile(U16(c.id).c_str(), U16(out.string()).c_str());
                }
            }
        }
        QelMtp_CloseDevice();
        (download ? least.copy : least.skipped) = RoundTrips() - start;
    }
    QelMtp_Finalize();
    QelMtpSim_Reset();
    return least;
}

// The upload under the storage of an empty folder device: one CreateFolder per folder, one
// listing of each parent that got folders (CreateFolder hands out no ID), one UploadFile per
// file; the re-run lists the storage and every folder once.
Least LeastForPut(const fs::path& source) {
    Least least;
    const fs::path device = WorkDir() / "least-device";
    fs::remove_all(device);
    fs::create_directories(device);
    QelMtpSim_Reset();
    const std::string pnp = "folder:" + device.string();
    QelMtpSim_AttachFolder(pnp.c_str(), "dev", device.c_str());
    QelMtp_Initialize();
    auto idsOf = [](const std::string& parent) {
        std::map<std::string, std::string> ids;
        for (const Child& c : ListChildren(parent)) ids[c.name] = c.id;
        return ids;
    };
    for (bool upload : {true, false}) {
        const std::int64_t start = RoundTrips();
        QelMtp_OpenDevice(U16(pnp).c_str());
        // (device ID, local directory), parents before children
        std::vector<std::pair<std::string, fs::path>> folders;
        if (upload) {
            QelMtp_ClearStatus();
            QelMtp_CreateFolder(u"s1", u"src");
        }
        folders.push_back({idsOf("s1")["src"], source});
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const auto [id, dir] = folders[i];
            // The folders first: the listing that gives their IDs is then not yet long with files.
            std::vector<std::string> subdirs;
            for (const auto& e : fs::directory_iterator(dir)) {
                if (!e.is_directory()) continue;
                subdirs.push_back(e.path().filename().string());
                if (upload) {
                    QelMtp_ClearStatus();
                    QelMtp_CreateFolder(U16(id).c_str(), U16(subdirs.back()).c_str());
                }
            }
            if (!subdirs.empty() || !upload) {
                const auto ids = idsOf(id);
                for (const std::string& s : subdirs) folders.push_back({ids.at(s), dir / s});
            }
            for (const auto& e : fs::directory_iterator(dir)) {
                if (e.is_directory() || !upload) continue;
                QelMtp_ClearStatus();
                QelMtp_UploadFile(U16(id).c_str(), U16(e.path().filename().string()).c_str(),
                                  U16(e.path().string()).c_str());
            }
        }
        QelMtp_CloseDevice();
        (upload ? least.copy : least.skipped) = RoundTrips() - start;
    }
    QelMtp_Finalize();
    QelMtpSim_Reset();
    return least;
}

void Report(benchmark::State& state, const Run& run, std::int64_t calls, std::int64_t least, std::size_t files) {
    state.SetIterationTime(run.seconds);
    state.counters["exit"] = run.exit;
    state.counters["files"] = static_cast<double>(files);
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["least"] = static_cast<double>(least);
    state.counters["calls/least"] = least > 0 ? static_cast<double>(calls) / static_cast<double>(least) : 0;
    state.counters["seconds"] = run.seconds;
}

// range(0): 0 = the copy, 1 = the re-run with everything skipped; range(1): call delay (us).
void BM_GetTree(benchmark::State& state) {
    const fs::path source = SourceTree();
    static const Least least = LeastForGet(source);
    const bool rerun = state.range(0) == 1;
    const std::string delay = std::to_string(state.range(1));
    const fs::path out = WorkDir() / "get-out";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        if (rerun) RunHost({"--folder", source.string(), "get", "-r", "s1", out.string()});
        state.ResumeTiming();
        std::int64_t calls = 0;
        const Run run = RunHost({"--folder", source.string(), "--call-delay", delay, "get", "-r", "--skip-existing", "s1",
                                 out.string()},
                                &calls);
        Report(state, run, calls, rerun ? least.skipped : least.copy, FileCount(out));
    }
}
BENCHMARK(BM_GetTree)->ArgsProduct({{0, 1}, {0, 100}})->ArgNames({"rerun", "delay_us"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PutTree(benchmark::State& state) {
    const fs::path source = SourceTree();
    static const Least least = LeastForPut(source);
    const bool rerun = state.range(0) == 1;
    const std::string delay = std::to_string(state.range(1));
    const fs::path device = WorkDir() / "put-device";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(device);
        fs::create_directories(device);
        if (rerun) RunHost({"--folder", device.string(), "put", "-r", "s1", source.string()});
        state.ResumeTiming();
        std::int64_t calls = 0;
        const Run run = RunHost({"--folder", device.string(), "--call-delay", delay, "put", "-r", "--skip-existing", "s1",
                                 source.string()},
                                &calls);
        Report(state, run, calls, rerun ? least.skipped : least.copy, FileCount(device));
    }
}
BENCHMARK(BM_PutTree)->ArgsProduct({{0, 1}, {0, 100}})->ArgNames({"rerun", "delay_us"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_work::RunThenRemove(argc, argv, WorkDir); }
