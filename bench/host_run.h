// The command-line host run as a user runs it, a child process per job, for the benchmarks that
// time whole commands.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench_host {

struct Run {
    int exit = -1;
    double seconds = 0;
    long maxRssKiB = 0;
};

// qelmtp (`host`) with these arguments; stdout to `out` (or /dev/null), stderr to /dev/null.
inline Run RunHost(const std::string& host, const std::vector<std::string>& args, const std::string& out = "/dev/null") {
    std::vector<char*> argv;
    std::string program = host;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = open("/dev/null", O_WRONLY);
        dup2(o, 1);
        dup2(n, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Run r;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxRssKiB = usage.ru_maxrss;
    return r;
}

}  // namespace bench_host
