/*
 * Redraws one status line on stderr from a thread of its own while the caller's thread does the
 * copying. Start launches Run, which calls Draw about ten times a second; Draw gathers the numbers
 * and passes them to Line or JobLine, which build the text without any I/O. mutex_ guards the job
 * state and stop_, drawing_ guards the terminal line; where both are needed, drawing_ is taken
 * first. Finish joins the thread before it draws the last state.
 */
#include "progress.h"

#include <cstdio>
#include <vector>

#include "messages.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace qelmtp {
namespace {

std::size_t TerminalColumns() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The visible window, not the wider scroll buffer. Its edges are inclusive, hence the + 1: 0
    // to 119 are 120 columns.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize ws{};
    // The call can succeed and still report 0 columns, which counts as unknown and gives the 80
    // below.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
    return 80;
}

std::string Clock(double seconds) {
    // Rounded to the nearest second before it is split, so 59.6 becomes "1:00" and not "0:60";
    // 3725 gives "1:02:05".
    const auto total = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
    return text;
}

// The first characters of a text that fit in `width` columns.
std::string CutToWidth(const std::string& text, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // One step is a whole UTF-8 character: its first byte and the continuation bytes
        // (10xxxxxx) after it, so the cut never falls inside one.
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        const std::string next = out + text.substr(i, n);
        if (DisplayWidth(next) > width) break;
        out = next;
        i += n;
    }
    return out;
}

// The last characters of a text that fit in `width` columns, after an ellipsis.
std::string KeepEnd(const std::string& text, std::size_t width) {
    if (DisplayWidth(text) <= width) return text;
    if (width == 0) return "";
    std::size_t start = text.size();
    while (start > 0) {
        std::size_t s = start - 1;
        while (s > 0 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
        // The + 1 is the ellipsis's column: "abcdef" in 4 columns keeps "def" behind it.
        if (DisplayWidth(text.substr(s)) + 1 > width) break;
        start = s;
    }
    return "\u2026" + text.substr(start);
}

// Parts joined by two spaces, the least important (last) dropped until the line fits; the
// first one cut if even it alone does not.
std::string Fit(std::vector<std::string> parts, std::size_t width) {
    auto join = [&] {
        std::string out;
        for (const std::string& p : parts) out += (out.empty() ? "" : "  ") + p;
        return out;
    };
    while (parts.size() > 1 && DisplayWidth(join()) > width) parts.pop_back();
    return CutToWidth(join(), width);
}

std::string Rate(std::uint64_t bytes, double seconds) {
    // The average since the start, not the speed of the moment. Below 0.05 seconds it would be
    // mostly noise, so none is given.
    const double rate = seconds > 0.05 ? static_cast<double>(bytes) / seconds : 0.0;
    return rate > 0 ? HumanSize(static_cast<std::uint64_t>(rate)) + msg::kPerSecond : msg::kNoRate;
}

// While bytes are missing, the time they need at the average rate: 30 of 90 bytes in 10 seconds
// leave 60 at 3 a second, "0:20". Once all are there, the time taken. Empty when the size or the
// rate is unknown, and callers then add no part.
std::string TimeLeft(std::uint64_t bytes, std::uint64_t size, double seconds) {
    const double rate = seconds > 0.05 ? static_cast<double>(bytes) / seconds : 0.0;
    if (size > 0 && bytes < size && rate > 0) return Clock(static_cast<double>(size - bytes) / rate) + msg::kLeft;
    if (size > 0 && bytes >= size) return Clock(seconds);
    return "";
}

// `fraction` must lie between 0 and 1, as more would write past the bar's end. Half of 10 columns
// gives "[=====>    ]"; an empty or full bar has no arrow head.
std::string Bar(double fraction, std::size_t width) {
    const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(width));
    std::string bar(width, ' ');
    for (std::size_t i = 0; i < filled; ++i) bar[i] = '=';
    if (filled < width && filled > 0) bar[filled] = '>';
    return "[" + bar + "]";
}

}  // namespace

ProgressBar::ProgressBar(const Api& api, bool enabled, bool job) : api_(api), enabled_(enabled), isJob_(job) {
    start_ = std::chrono::steady_clock::now();
}

// A std::thread destroyed while joinable ends the program, so an early return in the caller must
// still pass through Finish.
ProgressBar::~ProgressBar() { Finish(); }

// The clock restarts even when nothing is drawn, for callers of Seconds. It is set before the
// thread exists, which reads it without a lock. One object serves one run: stop_ is never set
// back.
void ProgressBar::Start() {
    start_ = std::chrono::steady_clock::now();
    if (!enabled_) return;
    thread_ = std::thread([this] { Run(); });
}

void ProgressBar::Finish() {
    // After the join the thread is no longer joinable, so a second call, such as the destructor's,
    // does nothing.
    if (!enabled_ || !thread_.joinable()) return;
    {
        // Set under the lock, so that the change cannot slip between Run's test of stop_ and its
        // wait, where the wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    Draw();
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

double ProgressBar::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Released for the drawing: DrawLocked locks mutex_ itself, and taking drawing_ with
        // mutex_ held would reverse EndListing's order and could deadlock.
        lock.unlock();
        Draw();
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
    }
}

void ProgressBar::EndListing(std::size_t files, std::uint64_t bytes) {
    // Held to the end of the method, so that the thread cannot draw the listing again on the new
    // line before the state changes.
    std::lock_guard<std::mutex> drawing(drawing_);
    if (enabled_ && thread_.joinable()) {
        DrawLocked();
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    Update([&](JobState& j) {
        j.listing = false;
        j.filesTotal = files;
        j.bytesTotal = bytes;
    });
}

void ProgressBar::Draw() {
    std::lock_guard<std::mutex> drawing(drawing_);
    DrawLocked();
}

void ProgressBar::DrawLocked() {
    std::string line;
    const std::size_t columns = TerminalColumns();
    if (isJob_) {
        JobState job;
        {
            // A copy, so that the status call and the terminal output run without the lock and do
            // not hold up Update.
            std::lock_guard<std::mutex> lock(mutex_);
            job = job_;
        }
        // Between files the record is left out of the sum, so bytes already in bytesDone are not
        // counted twice.
        const std::uint64_t current = job.transferring ? ReadStatus(api_).bytes : 0;
        line = JobLine(job, current, Seconds(), columns);
    } else {
        const Status s = ReadStatus(api_);
        line = Line(s.bytes, s.size, Seconds(), columns);
    }
    // Return to the line's start and clear what a longer earlier line left.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
}

std::string ProgressBar::Line(std::uint64_t bytes, std::uint64_t size, double seconds, std::size_t columns) {
    const std::size_t width = columns > 1 ? columns - 1 : 1;
    std::string amount = HumanSize(bytes);
    if (size > 0) amount += " / " + HumanSize(size);
    if (size == 0) return Fit({amount, Rate(bytes, seconds)}, width);
    // Capped at 1, which keeps the percentage and Bar in range if more bytes arrive than
    // announced.
    const double fraction = bytes >= size ? 1.0 : static_cast<double>(bytes) / static_cast<double>(size);
    char percent[8];
    // Cut, not rounded: 999 of 1000 bytes show 99%. The padding makes it four characters, where
    // the bar is inserted below.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
    std::vector<std::string> parts{percent, amount, Rate(bytes, seconds)};
    const std::string left = TimeLeft(bytes, size, seconds);
    if (!left.empty()) parts.push_back(left);
    std::string line = Fit(parts, width);
    // The bar takes what the terminal has left, between 10 and 40 columns, after the percentage.
    const std::size_t used = DisplayWidth(line);
    // 13 is a space, two brackets and the smallest bar of 10. With 79 columns and 40 used, the bar
    // gets 79 - 40 - 3 = 36.
    if (used + 13 <= width && line.size() >= 4) {
        const std::size_t barWidth = std::min<std::size_t>(40, width - used - 3);
        line = line.substr(0, 4) + " " + Bar(fraction, barWidth) + line.substr(4);
    }
    return line;
}

std::string ProgressBar::JobLine(const JobState& job, std::uint64_t currentBytes, double seconds,
                                 std::size_t columns) {
    const std::size_t width = columns > 1 ? columns - 1 : 1;
    // The totals are not known yet, so this line shows counts only.
    if (job.listing)
        return Fit({msg::kListing + std::to_string(job.foldersListed) + msg::kFoldersListed +
                    std::to_string(job.entriesListed) + msg::kEntries},
                   width);
    const std::uint64_t bytes = job.bytesDone + currentBytes;
    std::vector<std::string> parts{std::to_string(job.filesDone) + "/" + std::to_string(job.filesTotal) + msg::kFiles,
                                   HumanSize(bytes) + " / " + HumanSize(job.bytesTotal), Rate(bytes, seconds)};
    const std::string left = TimeLeft(bytes, job.bytesTotal, seconds);
    if (!left.empty()) parts.push_back(left);
    std::string line = Fit(parts, width);
    // The current file takes what is left, its end kept.
    const std::size_t used = DisplayWidth(line);
    // Two columns separate the name, which needs at least 8 to be worth showing: 79 columns with
    // 60 used leave it 17.
    if (!job.current.empty() && used + 2 + 8 <= width) line += "  " + KeepEnd(job.current, width - used - 2);
    return line;
}

}  // namespace qelmtp
