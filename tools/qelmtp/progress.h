// The transfer progress display: a second thread polls QelMtp_GetStatus (which, with
// QelMtp_Abort, is what the library allows during a transfer) and redraws one line on stderr.
// A single transfer shows its bar; a job (get -r, put -r) shows one line for the whole job, and
// while its plan is read, a listing counter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "api.h"

namespace qelmtp {

struct JobState {
    bool listing = false;  // the plan is being read
    std::size_t foldersListed = 0, entriesListed = 0;
    bool transferring = false;  // a file's transfer is running: the record counts its bytes
    std::size_t filesDone = 0, filesTotal = 0;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
    std::string current;  // the file being copied
};

class ProgressBar {
public:
    // Draws nothing unless enabled (stderr is a terminal).
    ProgressBar(const Api& api, bool enabled, bool job = false);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Start();
    // Stops the thread and leaves the last state drawn, ended by a line feed.
    void Finish();
    // Seconds since Start.
    double Seconds() const;

    // A job's state, changed under the display's lock.
    template <typename F>
    void Update(F&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(job_);
    }
    // The plan has been read: its final count stays on a line of its own, however short the
    // listing was, and the job's line takes over with the totals.
    void EndListing(std::size_t files, std::uint64_t bytes);

    // One line for a terminal of the given width; exposed for its own sake (no I/O). Every line
    // fits in columns - 1, so that the terminal never wraps it.
    static std::string Line(std::uint64_t bytes, std::uint64_t size, double seconds, std::size_t columns);
    static std::string JobLine(const JobState& job, std::uint64_t currentBytes, double seconds, std::size_t columns);

private:
    void Run();
    void Draw();
    void DrawLocked();  // with drawing_ held

    const Api& api_;
    const bool enabled_;
    const bool isJob_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::mutex drawing_;  // one line drawn at a time, by the thread or by EndListing
    std::condition_variable wake_;
    bool stop_ = false;
    JobState job_;
    std::thread thread_;
};

}  // namespace qelmtp
