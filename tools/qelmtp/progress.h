// The transfer progress bar: a second thread polls QelMtp_GetStatus (which, with QelMtp_Abort,
// is what the library allows during a transfer) and redraws one line on stderr.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "api.h"

namespace qelmtp {

class ProgressBar {
public:
    // Draws nothing unless enabled (stderr is a terminal).
    ProgressBar(const Api& api, bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Start();
    // Stops the thread and leaves the last state drawn, ended by a line feed.
    void Finish();

    // One bar line for a terminal of the given width; exposed for its own sake (no I/O).
    static std::string Line(std::uint64_t bytes, std::uint64_t size, double seconds, std::size_t columns);

private:
    void Run();
    void Draw();

    const Api& api_;
    const bool enabled_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace qelmtp
