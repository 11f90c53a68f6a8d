#include "errors.h"

#include <filesystem>

#include "host_platform.h"
#include "messages.h"

namespace qelmtp {
namespace {

LastError g_last;

// A refused local file says little by its HRESULT (a directory is access denied): the host
// looks at the local path itself.
std::string LocalHint(const std::string& message, const std::string& localPath) {
    if (localPath.empty()) return "";
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = PathFromUtf8(localPath);
    const bool exists = fs::exists(path, ec);
    if (ec == std::errc::filename_too_long) return msg::kTooLong;
    if (message == "UploadFile:SHCreateStreamOnFile") {
        if (!exists) return fs::is_directory(path.parent_path(), ec) || !path.has_parent_path() ? msg::kFileNotFound
                                                                                                 : msg::kPathNotFound;
        if (fs::is_directory(path, ec)) return msg::kLocalIsDirectory;
        return msg::kLocalUnreadable;
    }
    return "";
}

}  // namespace

void ReportFailure(const std::string& text, bool haveHresult, std::int32_t hresult) {
    Err(msg::kError + text + "\n");
    g_last = {true, text, haveHresult, hresult};
}

const LastError& LastFailure() { return g_last; }
void ClearLastFailure() { g_last = LastError{}; }

std::string Hint(std::int32_t hr, const std::string& message) {
    switch (static_cast<std::uint32_t>(hr)) {
        case 0x80070005u: return msg::kAccessDenied;
        case 0x80070002u: return msg::kFileNotFound;
        case 0x80070003u: return msg::kPathNotFound;
        // qelmtp opens the device before its first call: a device that is no longer open went away.
        case 0x802A0002u: return msg::kDeviceGone;
        case 0x8007048Fu: return msg::kDeviceGone;  // ERROR_DEVICE_NOT_CONNECTED
        case 0x80070490u: return msg::kNoSuchObject;
        case 0x80070091u: return msg::kFolderNotEmpty;
        case 0x80070050u: return msg::kNameExists;
        case 0x8007007Bu: return msg::kInvalidName;
        case 0x800700CEu: return msg::kTooLong;  // ERROR_FILENAME_EXCED_RANGE
        case 0x8007001Fu: return msg::kNotWorking;
        case 0x80070032u: return msg::kNotSupported;
        case 0x80030070u: return msg::kDiskFull;
        case 0x80070070u: return msg::kDiskFull;
        case 0x8007000Eu: return msg::kOutOfMemory;
        case 0x800401F0u: return msg::kComNotInitialised;
        case 0xFFFFFFFFu: return msg::kAborted;
        default: break;
    }
    if (hr == 0 && message.size() > 5 && message.compare(message.size() - 5, 5, ":NULL") == 0 &&
        message.find(":IPortableDevice:NULL") != std::string::npos)
        return msg::kDeviceNotOpen;
    return "";
}

std::string ErrorText(const Status& s, const char* operation, const std::string& localPath) {
    const std::string what = s.message.empty() ? std::string(operation) + msg::kOperationFailed : Visible(s.message);
    std::string hint = Hint(s.hresult, s.message);
    const std::string local = LocalHint(s.message, localPath);
    const std::string stream = ":GetStream";
    const bool refusedStream = s.message.size() > stream.size() &&
                               s.message.compare(s.message.size() - stream.size(), stream.size(), stream) == 0;
    if (!local.empty() && (hint.empty() || s.hresult == static_cast<std::int32_t>(0x80070005u))) hint = local;
    else if (refusedStream && (s.hresult >= 0 || s.hresult == static_cast<std::int32_t>(0x80070032u)))
        hint = msg::kNoData;
    // An Error that carries a success code: the step's own answer, as when a device renames in part.
    else if (hint.empty() && s.hresult == 1) hint = msg::kPartly;
    return what + msg::kHresult + HexResult(s.hresult) + (hint.empty() ? "" : ": " + hint) + ")";
}

std::string StatusText(const Status& s) {
    const std::string hint = Hint(s.hresult, s.message);
    return Visible(s.message) + msg::kHresult + HexResult(s.hresult) + (hint.empty() ? "" : ": " + hint) + ")";
}

bool Aborted(const Status& s) { return s.code == QelMtpStatus_Error && s.message == "StreamCopy:Abort"; }

void ReportError(const Status& s, const char* operation, const std::string& localPath) {
    ReportFailure(ErrorText(s, operation, localPath), true, s.hresult);
}

void ReportWarning(const Status& s) {
    std::string note;
    if (s.message.find("PnpDeviceIDs:0") != std::string::npos) note = msg::kNoDeviceNote;
    else if (s.message.find("E_ACCESSDENIED") != std::string::npos) note = msg::kReadOnlyNote;
    Err(msg::kWarning + Visible(s.message) + note + "\n");
}

}  // namespace qelmtp
