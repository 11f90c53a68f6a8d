// qelmtp: the command-line host. It loads the library at run time, exactly as a third-party
// host does, and follows the calling order: QelMtp_Initialize; for every operation
// QelMtp_ClearStatus, the operation, QelMtp_GetStatus; QelMtp_CloseDevice and QelMtp_Finalize
// at the end.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "account.h"
#include "api.h"
#include "errors.h"
#include "host_platform.h"
#include "messages.h"
#include "options.h"
#include "session.h"
#include "shell.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

// The project's version, given by the build (CMake's PROJECT_VERSION).
#ifndef QELMTP_VERSION
#error "QELMTP_VERSION is given by the build"
#endif

namespace qelmtp {
namespace {

namespace fs = std::filesystem;

// Chooses what the simulated platform shows: the demo device, a scenario, folders.
bool PrepareSource(const SimApi& sim, const GlobalOptions& g) {
    if (!sim.present) {
        if (!g.scenario.empty() || !g.folders.empty() || g.haveStreamDelay || g.haveCallDelay || g.haveBandwidth ||
            !g.callLog.empty() || !g.counters.empty()) {
            ReportFailure(msg::kNeedsSimulation);
            return false;
        }
        return true;
    }
    sim.SetCallLog(0);  // a long session would otherwise grow the log without end
    if (!g.scenario.empty()) {
        if (sim.LoadScenarioFile(g.scenario.c_str()) != 0) {
            ReportFailure(msg::kCannotLoadScenario + Visible(g.scenario) + ": " + Visible(sim.LastError()));
            return false;
        }
    } else if (g.folders.empty()) {
        if (sim.LoadDemo() != 0) {
            ReportFailure(msg::kCannotLoadDemo + Visible(sim.LastError()));
            return false;
        }
    }
    for (const std::string& folder : g.folders) {
        std::error_code ec;
        fs::path dir = fs::absolute(PathFromUtf8(folder), ec).lexically_normal();
        if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
        if (ec || !fs::is_directory(dir, ec)) {
            ReportFailure(msg::kFolderOption + Visible(folder) + msg::kNotADirectory);
            return false;
        }
        std::string name = dir.filename().string();
        if (name.empty()) name = dir.string();
        const std::string pnpId = "folder:" + dir.string();
        if (sim.AttachFolder(pnpId.c_str(), name.c_str(), dir.string().c_str()) != 0) {
            ReportFailure(msg::kFolderOption + Visible(folder) + ": " + Visible(sim.LastError()));
            return false;
        }
    }
    if (g.haveStreamDelay) sim.SetStreamDelay(g.streamDelay);
    if (g.haveBandwidth) sim.SetDeviceCost(g.haveCallDelay ? g.callDelay : 0, g.bandwidth, 1);
    else if (g.haveCallDelay) sim.SetCallDelay(g.callDelay);
    // The log holds this command's calls only: switched on now, written out when it ends.
    sim.ClearCallLog();
    sim.SetCallLog(g.callLog.empty() ? 0 : 1);
    return true;
}

// A testing aid's file, written whole; false (reported) when it cannot be.
bool WriteTestingFile(const std::string& path, const std::string& text, const char* what) {
    File f = OpenFile(PathFromUtf8(path), "wb");
    const bool ok = f && std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() && f.close();
    if (!ok) ReportFailure(msg::kCannotWriteThe + std::string(what) + msg::kTo + Visible(path));
    return ok;
}

bool WriteCallLog(const SimApi& sim, const std::string& path) {
    const std::size_t needed = sim.GetCallLog(nullptr, 0);
    std::string text(needed, '\0');
    if (needed > 0) sim.GetCallLog(text.data(), needed);
    if (!text.empty()) text.pop_back();  // the terminating NUL
    return WriteTestingFile(path, text, msg::kCallLog);
}

bool WriteCounters(const SimApi& sim, const std::string& path) {
    return WriteTestingFile(path,
                            "{\"roundTrips\":" + std::to_string(sim.GetCounter("roundTrips")) +
                                ",\"deviceMicroseconds\":" + std::to_string(sim.GetCounter("deviceMicroseconds")) + "}\n",
                            msg::kCounters);
}

#if defined(_WIN32)
// What the system allocated for us with LocalAlloc (CommandLineToArgvW's array).
struct LocalMemoryTraits {
    using Native = LPWSTR*;
    static Native None() { return nullptr; }
    static bool Close(Native p) { return LocalFree(p) == nullptr; }
};
#endif

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    const Unique<LocalMemoryTraits> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    for (int i = 1; wide.ok() && i < count; ++i) args.push_back(Utf16ToWtf8(wide.get()[i]));
    SetConsoleOutputCP(CP_UTF8);
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

// Whether the command line ends the run before any library call (an error in it, --help,
// --version, no command or an unknown one), with the exit code in `rc`.
bool EndsBeforeCommand(const std::vector<std::string>& args, CommandLine& line, GlobalOptions& global, int& rc) {
    std::string error;
    rc = kExitUsage;
    if (!ParseArguments(args, line, &global, error)) {
        Err(msg::kTool + error + msg::kOptionsListed);
        if (std::find(args.begin(), args.end(), "--json") != args.end()) Out(ErrorJson(error, false, 0) + "\n");
        return true;
    }
    if (global.help || global.version) {
        Out(global.help ? UsageText() : msg::kVersion + std::string(QELMTP_VERSION) + "\n");
        rc = kExitOk;
        return true;
    }
    if (line.command.empty()) {
        Err(UsageText());
        return true;
    }
    if (!IsCommand(line.command)) {
        Err(msg::kUnknownCommand + Visible(line.command) + msg::kUnknownCommandEnd);
        return true;
    }
    return false;
}

// The command on an initialised library, its exit code in `rc`, and the library's end: the
// device goes before COM does. False (reported) when the library does not start.
bool RunCommand(const Api& api, const CommandLine& line, const GlobalOptions& global, int& rc) {
    const std::int32_t init = api.Initialize();
    if (init < 0) {
        ReportFailure(msg::kInitializeFailed + HexResult(init) + ")", true, init);
        return false;
    }
    {
        Session session(api, global.device);
        rc = line.command == "shell" ? RunShell(session, line) : session.Run(line);
    }
    api.CloseDevice();
    api.Finalize();
    return true;
}

// What follows the command: the testing aids' files, the check of standard output, the note of a
// Ctrl-C that the command did not report.
int Finish(const SimApi& sim, const GlobalOptions& global, int rc) {
    if (!global.callLog.empty() && !WriteCallLog(sim, global.callLog) && rc == kExitOk) rc = kExitError;
    if (!global.counters.empty() && !WriteCounters(sim, global.counters) && rc == kExitOk) rc = kExitError;
    // A full disk or a closed pipe behind stdout is a failure of the command.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && rc == kExitOk) {
        ReportFailure(msg::kCannotWriteStdout);
        rc = kExitError;
    }
    if (g_interrupted && rc != kExitInterrupted) {
        Err(msg::kInterruptedLine);
        rc = kExitInterrupted;
    }
    return rc;
}

int Main(int argc, char** argv) {
    CommandLine line;
    GlobalOptions global;
    int rc = kExitOk;
    if (EndsBeforeCommand(Arguments(argc, argv), line, global, rc)) return rc;
    // A failure before any command runs: under --json its object too.
    const auto failedEarly = [&] {
        if (line.json) Out(ErrorJson(LastFailure().text, LastFailure().haveHresult, LastFailure().hresult) + "\n");
        return kExitError;
    };
    Api api;
    SimApi sim;
    std::string error;
    if (!LoadApi(api, sim, error)) {
        ReportFailure(error);
        return failedEarly();
    }
    if (!PrepareSource(sim, global)) return failedEarly();
    const InterruptAbort abort(api.Abort);
    if (!RunCommand(api, line, global, rc)) return failedEarly();
    return Finish(sim, global, rc);
}

}  // namespace
}  // namespace qelmtp

int main(int argc, char** argv) { return qelmtp::Main(argc, argv); }
