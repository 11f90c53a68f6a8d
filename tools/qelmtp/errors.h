// The host's failures as a person reads them: one line on stderr, "qelmtp: error: TEXT", with the
// likely cause of the common refusals; the last one kept for the --json error object.
#pragma once

#include <cstdint>
#include <string>

#include "api.h"

namespace qelmtp {

// Prints "qelmtp: error: TEXT" and keeps it (with the HRESULT, when there is one) as the
// command's last error.
void ReportFailure(const std::string& text, bool haveHresult = false, std::int32_t hresult = 0);

// The one line for a failed operation, and for a warning. `localPath` is the local file of a
// transfer, looked at when the record names its step but carries no failure code.
void ReportError(const Status& s, const char* operation, const std::string& localPath = "");
std::string ErrorText(const Status& s, const char* operation, const std::string& localPath = "");
void ReportWarning(const Status& s);
// The plain-language hint for the common HRESULTs ("" when there is none).
std::string Hint(std::int32_t hr, const std::string& message);
// A failed record as one reason: its message, HRESULT and hint.
std::string StatusText(const Status& s);
// Whether the record is the abort of a transfer.
bool Aborted(const Status& s);

// The last error of the command that is running, for {"error", "hresult"}; cleared as a command
// starts.
struct LastError {
    bool any = false;
    std::string text;
    bool haveHresult = false;
    std::int32_t hresult = 0;
};
const LastError& LastFailure();
void ClearLastFailure();

}  // namespace qelmtp
