#include "progress.h"

#include <cstdio>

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
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
    return 80;
}

std::string Clock(double seconds) {
    const auto total = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
    return text;
}

}  // namespace

ProgressBar::ProgressBar(const Api& api, bool enabled) : api_(api), enabled_(enabled) {}

ProgressBar::~ProgressBar() {
    if (thread_.joinable()) Finish();
}

void ProgressBar::Start() {
    start_ = std::chrono::steady_clock::now();
    if (!enabled_) return;
    thread_ = std::thread([this] { Run(); });
}

void ProgressBar::Finish() {
    if (!enabled_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    Draw();
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

void ProgressBar::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        lock.unlock();
        Draw();
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
    }
}

void ProgressBar::Draw() {
    const Status s = ReadStatus(api_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string line = Line(s.bytes, s.size, seconds, TerminalColumns());
    // Return to the line's start and clear what a longer earlier line left.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
}

std::string ProgressBar::Line(std::uint64_t bytes, std::uint64_t size, double seconds, std::size_t columns) {
    const double rate = seconds > 0.05 ? static_cast<double>(bytes) / seconds : 0.0;
    std::string tail = "  " + HumanSize(bytes);
    if (size > 0) tail += " / " + HumanSize(size);
    tail += rate > 0 ? "  " + HumanSize(static_cast<std::uint64_t>(rate)) + "/s" : "  --/s";
    if (size > 0 && bytes < size && rate > 0)
        tail += "  " + Clock(static_cast<double>(size - bytes) / rate) + " left";
    else if (size > 0 && bytes >= size)
        tail += "  " + Clock(seconds);
    if (size == 0) return tail.substr(2);

    const double fraction = bytes >= size ? 1.0 : static_cast<double>(bytes) / static_cast<double>(size);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
    std::string line = percent;
    // The bar takes what the terminal has left, between 10 and 40 columns.
    const std::size_t fixed = line.size() + 4 + tail.size();
    std::size_t width = columns > fixed + 10 ? columns - fixed - 1 : 10;
    if (width > 40) width = 40;
    const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(width));
    std::string bar(width, ' ');
    for (std::size_t i = 0; i < filled; ++i) bar[i] = '=';
    if (filled < width && filled > 0) bar[filled] = '>';
    line += " [" + bar + "]" + tail;
    return line;
}

}  // namespace qelmtp
