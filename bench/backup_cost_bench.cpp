// A phone's photo backup through the command-line host, under the cost model of a USB 2 phone
// (500 us per round trip, 30 MB/s, time charged, not slept): get -r of 3,000 files of 100 KB to
// 5 MB in 40 folders, and the --skip-existing re-run that finds every file there (same size, same
// time). Each against its floor, done through the exports in this process with nothing else: one
// GetObjectDetails per folder and one DownloadFile per file for the copy, the listings alone for
// the re-run; the re-run also against the listing it costs with QelMtp_GetObjects, one GetValues
// per child (what a re-run cost before the detail list).
//
//   backup_cost_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "host_run.h"
#include "work_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 40, kFilesPerFolder = 75;  // 3,000 files
constexpr std::uint32_t kLatencyUs = 500;
constexpr std::uint64_t kBandwidth = 30000000;

fs::path WorkDir() {
    static const fs::path dir = bench_work::MakeWorkDir("qelmtp-backup-bench");
    return dir;
}

struct Tree {
    fs::path scenario;
    std::uint64_t bytes = 0;
};

// The phone: Internal storage/DCIM/fNN/IMG_NNNN.jpg, sizes spread over 100 KB to 5 MB, each with a
// date; its data is the simulated platform's pattern (never stored).
const Tree& Phone() {
    static const Tree tree = [] {
        Tree t;
        nlohmann::json objects = nlohmann::json::array();
        objects.push_back({{"id", "s1"}, {"parent", "DEVICE"}, {"kind", "storage"}, {"name", "Internal storage"}});
        objects.push_back({{"id", "dcim"}, {"parent", "s1"}, {"kind", "folder"}, {"name", "DCIM"}});
        std::uint64_t seed = 12345;
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = "f" + std::to_string(f);
            objects.push_back({{"id", folder}, {"parent", "dcim"}, {"kind", "folder"}, {"name", folder}});
            for (int i = 0; i < kFilesPerFolder; ++i) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                const std::uint64_t size = 100000 + (seed >> 33) % 4900001;
                char date[32];
                std::snprintf(date, sizeof date, "2024-%02d-%02dT%02d:%02d:%02d", 1 + f % 12, 1 + i % 28, i % 24,
                              (i * 7) % 60, (f * 13) % 60);
                objects.push_back({{"id", folder + "-" + std::to_string(i)}, {"parent", folder},
                                   {"name", "IMG_" + std::to_string(f * 100 + i) + ".jpg"}, {"dateModified", date},
                                   {"data", {{"pattern", size}}}});
                t.bytes += size;
            }
        }
        nlohmann::json scenario = {{"devices", nlohmann::json::array({{{"pnpId", "phone"}, {"friendlyName", "Phone"},
                                                                        {"latencyUs", kLatencyUs}, {"bandwidth", kBandwidth},
                                                                        {"objects", objects}}})}};
        t.scenario = WorkDir() / "phone.json";
        std::ofstream(t.scenario) << scenario.dump();
        return t;
    }();
    return tree;
}

struct Charge {
    std::int64_t roundTrips = 0, microseconds = 0;
};

Charge Counters() { return {QelMtpSim_GetCounter("roundTrips"), QelMtpSim_GetCounter("deviceMicroseconds")}; }

Charge operator-(const Charge& a, const Charge& b) { return {a.roundTrips - b.roundTrips, a.microseconds - b.microseconds}; }

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The floors, in this process: the folders listed (by `details`, else by GetObjects), and, with
// `download`, each file downloaded once.
Charge Floor(bool download, bool details) {
    QelMtpSim_Reset();
    QelMtpSim_LoadScenarioFile(Phone().scenario.c_str());
    QelMtp_Initialize();
    QelMtp_OpenDevice(U16("phone").c_str());
    const fs::path list = WorkDir() / "floor-list.txt", out = WorkDir() / "floor-file.bin";
    const Charge start = Counters();
    std::vector<std::string> folders{"dcim"};
    for (std::size_t n = 0; n < folders.size(); ++n) {
        QelMtp_ClearStatus();
        if (details) QelMtp_GetObjectDetails(U16(folders[n]).c_str(), U16(list.string()).c_str());
        else QelMtp_GetObjects(U16(folders[n]).c_str(), U16(list.string()).c_str());
        std::ifstream in(list, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            std::stringstream fields(line);
            std::string id, kind;
            std::getline(fields, id, '\t');
            std::getline(fields, kind, '\t');
            if (id.rfind("\xEF\xBB\xBF", 0) == 0) id.erase(0, 3);
            if (kind == "FOLDER") folders.push_back(id);
            else if (download) {
                QelMtp_ClearStatus();
                QelMtp_DownloadFile(U16(id).c_str(), U16(out.string()).c_str());
            }
        }
    }
    const Charge c = Counters() - start;
    QelMtp_CloseDevice();
    QelMtp_Finalize();
    QelMtpSim_Reset();
    return c;
}

Charge HostCharge(const std::vector<std::string>& args, int& exitCode) {
    const fs::path counters = WorkDir() / "counters.json";
    std::vector<std::string> argv{"--scenario", Phone().scenario.string(), "--counters", counters.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    exitCode = bench_host::RunHost(QELMTP_HOST, argv).exit;
    std::ifstream in(counters);
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) return {};
    return {j.value("roundTrips", std::int64_t{0}), j.value("deviceMicroseconds", std::int64_t{0})};
}

void BM_BackupAndItsReRun(benchmark::State& state) {
    const Tree& phone = Phone();
    const fs::path out = WorkDir() / "backup";
    Charge copy, rerun;
    int copyExit = -1, rerunExit = -1;
    for (auto _ : state) {
        fs::remove_all(out);
        copy = HostCharge({"get", "-r", "/Internal storage/DCIM", out.string()}, copyExit);
        rerun = HostCharge({"get", "-r", "--skip-existing", "/Internal storage/DCIM", out.string()}, rerunExit);
    }
    const Charge floorCopy = Floor(true, true), floorListing = Floor(false, true), oldListing = Floor(false, false);
    const double files = kFolders * kFilesPerFolder;
    state.counters["exits"] = copyExit * 10 + rerunExit;
    state.counters["GB"] = static_cast<double>(phone.bytes) / 1e9;
    state.counters["bytes_s"] = static_cast<double>(phone.bytes) / static_cast<double>(kBandwidth);
    state.counters["copy_s"] = static_cast<double>(copy.microseconds) / 1e6;
    state.counters["floor_s"] = static_cast<double>(floorCopy.microseconds) / 1e6;
    state.counters["copy/floor"] = static_cast<double>(copy.microseconds) / static_cast<double>(floorCopy.microseconds);
    state.counters["copy_rt/file"] = static_cast<double>(copy.roundTrips) / files;
    state.counters["floor_rt/file"] = static_cast<double>(floorCopy.roundTrips) / files;
    state.counters["rerun_s"] = static_cast<double>(rerun.microseconds) / 1e6;
    state.counters["rerun_rt"] = static_cast<double>(rerun.roundTrips);
    state.counters["listing_floor_s"] = static_cast<double>(floorListing.microseconds) / 1e6;
    state.counters["getobjects_s"] = static_cast<double>(oldListing.microseconds) / 1e6;
    state.counters["getobjects/rerun"] =
        static_cast<double>(oldListing.microseconds) / static_cast<double>(rerun.microseconds);
}
BENCHMARK(BM_BackupAndItsReRun)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return bench_work::RunThenRemove(argc, argv, WorkDir); }
