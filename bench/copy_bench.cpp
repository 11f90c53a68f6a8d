// Recursive copies through the command-line host, run as a user runs it (a child process per job,
// its call log written with --call-log):
//
// - get -r and put -r of a tree of 3,000 small files in 40 folders, and the re-run with
//   --skip-existing that finds everything there: the device calls each job makes (methods of the
//   device interfaces, as a real device answers each over USB) against the least number the job
//   needs, measured by doing only that job's exports in this process (open, one GetObjects per
//   folder, one DownloadFile or UploadFile per file, one CreateFolder per folder and one listing of
//   each parent that got new folders, close); the wall time, without a call delay and with 100 us
//   per call.
// (The memory the host holds per entry: host_memory_bench.)
//
//   copy_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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

// qelmtp with these arguments; stdout to `out` (or /dev/null), stderr to /dev/null.
Run RunHost(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
    return bench_host::RunHost(QELMTP_HOST, args, out);
}

bool IsDeviceCall(const std::string& name) {
    static const char* const kInterfaces[] = {"IPortableDevice::", "IPortableDeviceContent::",
                                              "IPortableDeviceProperties::", "IPortableDeviceResources::",
                                              "IEnumPortableDeviceObjectIDs::", "IPortableDeviceDataStream::"};
    for (const char* suffix : {"::AddRef", "::Release", "::QueryInterface"})
        if (name.size() > std::strlen(suffix) && name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
            return false;
    for (const char* prefix : kInterfaces)
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

std::size_t CountDeviceCalls(const std::string& logText) {
    std::size_t n = 0;
    for (const auto& entry : nlohmann::json::parse(logText))
        if (IsDeviceCall(entry["call"].get<std::string>())) ++n;
    return n;
}

std::size_t CountLogFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return CountDeviceCalls(text.str());
}

std::string InProcessLog() {
    const size_t need = QelMtpSim_GetCallLog(nullptr, 0);
    std::string text(need, '\0');
    QelMtpSim_GetCallLog(text.data(), need);
    text.pop_back();
    return text;
}

std::u16string U16(const std::string& utf8) {
    std::u16string out;
    for (unsigned char c : utf8) out += static_cast<char16_t>(c);  // the bench's paths are ASCII
    return out;
}

fs::path WorkDir() {
    static const fs::path dir = bench_work::MakeWorkDir("qelmtp-copy-bench");
    return dir;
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

// The least calls of a download of the tree: in this process, through the exports, only what
// the job needs.
struct Least {
    std::size_t copy = 0, skipped = 0;
};

Least LeastForGet(const fs::path& source) {
    Least least;
    QelMtpSim_Reset();
    const std::string pnp = "folder:" + source.string();
    QelMtpSim_AttachFolder(pnp.c_str(), "src", source.c_str());
    QelMtp_Initialize();
    const fs::path list = WorkDir() / "least-list.txt";
    const fs::path out = WorkDir() / "least-out.bin";
    for (bool download : {true, false}) {
        QelMtpSim_ClearCallLog();
        QelMtpSim_SetCallLog(1);
        QelMtp_OpenDevice(U16(pnp).c_str());
        std::vector<std::string> folders{"s1"};
        for (std::size_t i = 0; i < folders.size(); ++i) {
            QelMtp_ClearStatus();
            QelMtp_GetObjects(U16(folders[i]).c_str(), U16(list.string()).c_str());
            std::ifstream in(list, std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
                std::vector<std::string> f;
                std::stringstream fields(line);
                for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
                if (f.size() < 2) continue;
                if (f[1] == "FOLDER") folders.push_back(f[0]);
                else if (download) {
                    QelMtp_ClearStatus();
                    QelMtp_DownloadFile(U16(f[0]).c_str(), U16(out.string()).c_str());
                }
            }
        }
        QelMtp_CloseDevice();
        QelMtpSim_SetCallLog(0);
        (download ? least.copy : least.skipped) = CountDeviceCalls(InProcessLog());
    }
    QelMtp_Finalize();
    QelMtpSim_Reset();
    return least;
}

// The least calls of an upload of the tree under the storage of an empty folder device: one
// CreateFolder per folder, one listing of each parent that got folders (CreateFolder hands out
// no ID), one UploadFile per file; the re-run lists the storage and every folder once.
Least LeastForPut(const fs::path& source) {
    Least least;
    const fs::path device = WorkDir() / "least-device";
    fs::remove_all(device);
    fs::create_directories(device);
    QelMtpSim_Reset();
    const std::string pnp = "folder:" + device.string();
    QelMtpSim_AttachFolder(pnp.c_str(), "dev", device.c_str());
    QelMtp_Initialize();
    const fs::path list = WorkDir() / "least-list.txt";
    auto idsOf = [&](const std::string& parent) {
        QelMtp_ClearStatus();
        QelMtp_GetObjects(U16(parent).c_str(), U16(list.string()).c_str());
        std::map<std::string, std::string> ids;
        std::ifstream in(list, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
            if (f.size() >= 3) ids[f[2]] = f[0];
        }
        return ids;
    };
    for (bool upload : {true, false}) {
        QelMtpSim_ClearCallLog();
        QelMtpSim_SetCallLog(1);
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
        QelMtpSim_SetCallLog(0);
        (upload ? least.copy : least.skipped) = CountDeviceCalls(InProcessLog());
    }
    QelMtp_Finalize();
    QelMtpSim_Reset();
    return least;
}

void Report(benchmark::State& state, const Run& run, std::size_t calls, std::size_t least, std::size_t files) {
    state.SetIterationTime(run.seconds);
    state.counters["exit"] = run.exit;
    state.counters["files"] = static_cast<double>(files);
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["least"] = static_cast<double>(least);
    state.counters["calls/least"] = least ? static_cast<double>(calls) / static_cast<double>(least) : 0;
    state.counters["seconds"] = run.seconds;
}

// range(0): 0 = the copy, 1 = the re-run with everything skipped; range(1): call delay (us).
void BM_GetTree(benchmark::State& state) {
    const fs::path source = SourceTree();
    static const Least least = LeastForGet(source);
    const bool rerun = state.range(0) == 1;
    const std::string delay = std::to_string(state.range(1));
    const fs::path out = WorkDir() / "get-out";
    const std::string log = (WorkDir() / "get-log.json").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        if (rerun) RunHost({"--folder", source.string(), "get", "-r", "s1", out.string()});
        state.ResumeTiming();
        const Run run = RunHost({"--folder", source.string(), "--call-delay", delay, "--call-log", log, "get", "-r",
                                 "--skip-existing", "s1", out.string()});
        Report(state, run, CountLogFile(log), rerun ? least.skipped : least.copy, FileCount(out));
    }
}
BENCHMARK(BM_GetTree)->ArgsProduct({{0, 1}, {0, 100}})->ArgNames({"rerun", "delay_us"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PutTree(benchmark::State& state) {
    const fs::path source = SourceTree();
    static const Least least = LeastForPut(source);
    const bool rerun = state.range(0) == 1;
    const std::string delay = std::to_string(state.range(1));
    const fs::path device = WorkDir() / "put-device";
    const std::string log = (WorkDir() / "put-log.json").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(device);
        fs::create_directories(device);
        if (rerun) RunHost({"--folder", device.string(), "put", "-r", "s1", source.string()});
        state.ResumeTiming();
        const Run run = RunHost({"--folder", device.string(), "--call-delay", delay, "--call-log", log, "put", "-r",
                                 "--skip-existing", "s1", source.string()});
        Report(state, run, CountLogFile(log), rerun ? least.skipped : least.copy, FileCount(device));
    }
}
BENCHMARK(BM_PutTree)->ArgsProduct({{0, 1}, {0, 100}})->ArgNames({"rerun", "delay_us"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_work::RunThenRemove(argc, argv, WorkDir); }
