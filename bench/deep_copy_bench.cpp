// A recursive copy's cost by the tree's shape, through the command-line host as a user runs it:
// a chain of N nested folders with one file at the bottom beside one folder of N files. A copy
// whose cost is linear in its entries takes about as long per entry for both; one that builds
// each folder's path from the root takes time growing with the square of the depth.
//
// - get -r of the tree, the same with -n (the plan alone, no byte moved) and tree of it (the
//   listing alone, for comparison): seconds, microseconds per entry, exit code.
//
// Each folder of the plan is one listing (one list file of the host's, in TMPDIR): the chain's
// cost per entry is that of a listing, the flat folder's that of a line.
//
//   deep_copy_bench --benchmark_counters_tabular=true
//   deep_copy_bench --benchmark_filter='/100000'
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host_run.h"
#include "work_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path WorkDir() {
    static const fs::path dir = bench_work::MakeWorkDir("qelmtp-deep-bench");
    return dir;
}

// A tree removed by the system's own rm, which walks by handle: std::filesystem::remove_all
// goes by path, and the deepest paths here are far past the system's limit.
void RemoveTree(const fs::path& p) {
    bench_host::RunHost("/bin/rm", {"-rf", p.string()});
}

// The scenario of one device: the storage s1, under it the folder r, and in r either a chain
// of `entries` nested folders ending in one file, or `entries` files. Returns its path.
fs::path Scenario(bool chain, long entries) {
    const fs::path path = WorkDir() / ((chain ? "chain-" : "flat-") + std::to_string(entries) + ".json");
    if (fs::exists(path)) return path;
    nlohmann::json objects = nlohmann::json::array();
    objects.push_back({{"id", "s1"}, {"parent", "DEVICE"}, {"kind", "storage"}, {"name", "S"}});
    objects.push_back({{"id", "r"}, {"parent", "s1"}, {"kind", "folder"}, {"name", "r"}});
    std::string parent = "r";
    for (long i = 0; i < entries; ++i) {
        const std::string id = "e" + std::to_string(i);
        if (chain) {
            objects.push_back({{"id", id}, {"parent", parent}, {"kind", "folder"}, {"name", "d"}});
            parent = id;
        } else {
            objects.push_back({{"id", id}, {"parent", "r"}, {"name", "f" + std::to_string(i)}, {"data", {{"text", "x"}}}});
        }
    }
    if (chain) objects.push_back({{"id", "leaf"}, {"parent", parent}, {"name", "leaf.txt"}, {"data", {{"text", "x"}}}});
    nlohmann::json scenario = {{"devices", {{{"pnpId", "bench:deep"}, {"friendlyName", "Deep"}, {"objects", objects}}}}};
    std::ofstream(path) << scenario.dump();
    return path;
}

enum Job { kGet, kDryRun, kTree };

// range(0): 1 = the chain, 0 = the flat folder; range(1): entries; range(2): the job.
void BM_CopyByShape(benchmark::State& state) {
    const bool chain = state.range(0) == 1;
    const long entries = state.range(1);
    const Job job = static_cast<Job>(state.range(2));
    const fs::path scenario = Scenario(chain, entries);
    const fs::path out = WorkDir() / "out";
    for (auto _ : state) {
        state.PauseTiming();
        RemoveTree(out);
        fs::create_directories(out);
        state.ResumeTiming();
        std::vector<std::string> args{"--scenario", scenario.string()};
        if (job == kTree) args.insert(args.end(), {"--json", "--depth", "100000", "tree", "r"});
        else args.insert(args.end(), {"get", "-r", "r", out.string()});
        if (job == kDryRun) args.push_back("--dry-run");
        const bench_host::Run run = bench_host::RunHost(QELMTP_HOST, args);
        state.SetIterationTime(run.seconds);
        state.counters["exit"] = run.exit;
        state.counters["seconds"] = run.seconds;
        state.counters["us/entry"] = run.seconds * 1e6 / static_cast<double>(entries);
        state.counters["maxRssMiB"] = static_cast<double>(run.maxRssKiB) / 1024.0;
    }
    RemoveTree(out);
}
BENCHMARK(BM_CopyByShape)
    ->ArgsProduct({{1, 0}, {10000, 100000}, {kGet, kDryRun, kTree}})
    ->ArgNames({"chain", "entries", "job"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The host's list files go to a folder of the benchmark's own: a shared temporary folder
    // holding thousands of files makes every creation and removal of one cost a search through it.
    const fs::path lists = WorkDir() / "lists";
    fs::create_directories(lists);
    setenv("TMPDIR", lists.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveTree(WorkDir());
    return 0;
}
