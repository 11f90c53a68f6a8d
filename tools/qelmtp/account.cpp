/*
 * Turns the finished tally of a transfer into the exit status, the closing line for a person and
 * the JSON for a program. The functions only read the Account and return their result; printing
 * and exiting are left to the caller. The three views do not depend on each other, but they read
 * the same lists, so a new kind of outcome has to be considered in each.
 */
#include "account.h"

#include <cstdio>

#include "messages.h"
#include "text.h"

namespace qelmtp {
namespace {

constexpr int kStatusOk = 0, kStatusFailed = 1, kStatusLeftOut = 3, kStatusInterrupted = 130;

// No space is put between number and word, so both words must bring their own. Zero takes the
// plural.
std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

// An empty id becomes null, not an empty string, and an empty list gives "[]". No quotes are added
// around the values here, so JsonString has to supply them.
std::string EntriesJson(const std::vector<AccountEntry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += std::string(i ? "," : "") + "{\"path\":" + JsonString(entries[i].path) +
               ",\"id\":" + (entries[i].id.empty() ? std::string("null") : JsonString(entries[i].id)) +
               ",\"reason\":" + JsonString(entries[i].reason) + "}";
    return out + "]";
}

}  // namespace

// The gravest outcome wins: an interrupted run with two failures gives 130, one failure beside
// five entries left out gives 1. Skipped files and warnings do not change the status.
int ExitStatus(const Account& a) {
    if (a.interrupted) return kStatusInterrupted;
    if (!a.failed.empty()) return kStatusFailed;
    return a.leftOut.empty() ? kStatusOk : kStatusLeftOut;
}

std::string ClosingLine(const Account& a, double seconds) {
    const char* verb = a.dryRun ? (a.download ? msg::kWouldDownload : msg::kWouldUpload)
                                : (a.download ? msg::kVerbDownloaded : msg::kVerbUploaded);
    std::string line = std::string(verb) + " " + Count(a.copied, msg::kOneFile, msg::kFiles);
    line += msg::kCountSkipped + std::to_string(a.skipped) + msg::kCountFailed + std::to_string(a.failed.size());
    if (!a.leftOut.empty()) line += msg::kCountLeftOut + std::to_string(a.leftOut.size());
    line += ": " + HumanSize(a.bytes);
    // A dry run returns from this block, so its line never carries a timing, warnings or the note
    // of an interruption.
    if (a.dryRun) {
        if (a.replaced > 0) line += "; " + std::to_string(a.replaced) + msg::kReplacing;
        if (a.folders > 0) line += msg::kWouldMake + Count(a.folders, msg::kOneFolder, msg::kFolders);
        if (!a.recovered.empty()) line += msg::kWouldRecover + Count(a.recovered.size(), msg::kOneLeftover, msg::kLeftovers);
        return line + msg::kNothingWritten;
    }
    char timing[96];
    // kTiming is the format itself and must take a double, then a string. Zero seconds gives a
    // rate of 0 instead of a division by zero; 10,000,000 bytes in 4 seconds gives HumanSize
    // 2,500,000.
    std::snprintf(timing, sizeof timing, msg::kTiming, seconds,
                  HumanSize(seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(a.bytes) / seconds) : 0).c_str());
    line += timing;
    if (!a.warnings.empty()) line += "; " + Count(a.warnings.size(), msg::kOneWarning, msg::kWarnings);
    if (!a.recovered.empty()) line += msg::kRecovered + Count(a.recovered.size(), msg::kOneLeftover, msg::kLeftovers);
    return line + (a.interrupted ? msg::kSummaryInterrupted : "");
}

std::string AccountJson(const Account& a, double seconds) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.3f", seconds);
    const auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return "{\"dry_run\":" + flag(a.dryRun) + ",\"copied\":" + std::to_string(a.copied) +
           ",\"replaced\":" + std::to_string(a.replaced) + ",\"skipped\":" + std::to_string(a.skipped) + ",\"folders\":" + std::to_string(a.folders) +
           ",\"failed\":" + EntriesJson(a.failed) + ",\"left_out\":" + EntriesJson(a.leftOut) +
           ",\"warnings\":" + EntriesJson(a.warnings) + ",\"size_mismatch\":" + flag(!a.warnings.empty()) +
           ",\"recovered\":" + EntriesJson(a.recovered) + ",\"bytes\":" + std::to_string(a.bytes) +
           ",\"seconds\":" + secs + ",\"interrupted\":" + flag(a.interrupted) + "}";
}

// The result is written unsigned: -2147024891 comes out as 2147942405, which is 0x80070005.
// Without haveHresult the number is ignored and null is written.
std::string ErrorJson(const std::string& text, bool haveHresult, std::int32_t hresult) {
    return "{\"error\":" + JsonString(text) + ",\"hresult\":" + (haveHresult ? std::to_string(static_cast<std::uint32_t>(hresult)) : "null") + "}";
}

}  // namespace qelmtp
