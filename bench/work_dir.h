// A benchmark's own folder for the files it makes, and the end that removes it.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench_work {

// NAME-PID under TMPDIR (else /tmp), made now: runs side by side each have their own.
inline std::filesystem::path MakeWorkDir(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / (name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// The benchmarks the command line names, then the work folder `workDir()` removed.
inline int RunThenRemove(int argc, char** argv, std::filesystem::path (*workDir)()) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(workDir(), ec);
    return 0;
}

}  // namespace bench_work
