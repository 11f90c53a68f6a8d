#include "download.h"

#include <cstdint>

#include "messages.h"
#include "session.h"

namespace qelmtp {

Staging* Stagings::For(const LocalFolder& folder, std::string& error) {
    for (const auto& s : list_)
        if (s->Mount() == folder.Mount()) return s.get();
    RemoveLeftovers(folder);
    auto made = std::make_unique<Staging>();
    if (!made->Create(folder, error)) return nullptr;
    list_.push_back(std::move(made));
    return list_.back().get();
}

std::string ShortDownload(const Status& s) {
    if (s.size == 0 || s.bytes >= s.size) return "";
    return msg::kSent + std::to_string(s.bytes) + msg::kOfThe + std::to_string(s.size) + msg::kAnnounced;
}

std::string SizeWarning(const Status& s) {
    if (s.bytes <= s.size) return "";
    if (s.size == 0) return msg::kSent + std::to_string(s.bytes) + msg::kNoSize;
    return msg::kSent + std::to_string(s.bytes) + msg::kMore + std::to_string(s.size) + msg::kMoreEnd;
}

bool DeviceDateSeconds(std::int64_t date, std::int64_t& seconds) {
    if (date == kNoDate) return false;
    const CivilTime c = Civil(date);
    return LocalTimeToSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second, seconds);
}

namespace {

// A date beyond what the local file system can hold is stored as its edge: 32-bit seconds, and
// ext4's 34-bit epoch at the top (its bottom is the 32-bit one).
constexpr std::int64_t kExt4Latest = 0x37FFFFFFFLL;  // 2446-05-10 22:38:55 UTC

bool SameSecond(std::int64_t local, std::int64_t device) {
    if (local == device) return true;
    if (device < local) return local == INT32_MIN;
    return local == INT32_MAX || local == kExt4Latest;
}

}  // namespace

Likeness CompareFile(std::uint64_t localSize, std::int64_t localModified, std::uint64_t size, std::int64_t modified,
                     bool sizeOnly) {
    std::int64_t seconds = 0;
    const bool timed = !sizeOnly && DeviceDateSeconds(modified, seconds);
    const bool sameTime = timed && SameSecond(localModified, seconds);
    if (localSize == size) return !timed || sameTime ? Likeness::Same : Likeness::OtherTime;
    // A download kept with more bytes than announced, or with none announced, stays so.
    if (size == 0 && !timed) return Likeness::Uncomparable;
    if (size == 0) return sameTime ? Likeness::SameAsKept : Likeness::OtherTime;
    return localSize > size && sameTime ? Likeness::SameAsKept : Likeness::OtherSize;
}

bool Skippable(Likeness l) { return l == Likeness::Same || l == Likeness::SameAsKept || l == Likeness::Uncomparable; }

std::string SkipWarning(Likeness l, std::uint64_t localSize, std::uint64_t size) {
    if (l == Likeness::Uncomparable) return msg::kUncomparable;
    if (l != Likeness::SameAsKept) return "";
    Status kept;
    kept.bytes = localSize;
    kept.size = size;
    return SizeWarning(kept);
}

namespace {

// A whole download, from the private folder into its place: its date set, the folder checked
// still in place, then the move. What goes wrong is said in `r`; the file stays staged then.
void Land(DownloadResult& r, Staging& staging, const LocalFolder& dest, const std::string& name, bool overwrite,
          std::int64_t modified, const std::function<bool()>& inPlace) {
    r.localError = ShortDownload(r.status);
    if (!r.localError.empty()) return;
    std::int64_t seconds = 0;
    if (DeviceDateSeconds(modified, seconds)) staging.SetModified(seconds);  // else the copy time stays
    if (inPlace && !inPlace()) {
        r.localError = msg::kFolderChanged;
        return;
    }
    switch (staging.MoveInto(dest, name, overwrite, r.localError)) {
        case Staging::Moved::Done: r.warning = SizeWarning(r.status); break;
        case Staging::Moved::Exists:
            r.exists = true;
            r.localError = msg::kExistsNotKept;
            break;
        case Staging::Moved::NotRegular: r.localError = msg::kNotRegularNotKept; break;
        case Staging::Moved::Failed: break;
    }
}

}  // namespace

DownloadResult DownloadInto(const Api& api, const std::string& id, Staging& staging, const LocalFolder& dest,
                            const std::string& name, bool overwrite, std::int64_t modified,
                            const std::function<bool()>& inPlace) {
    DownloadResult r;
    const WString objectId = Wide(id);
    const WString local = staging.LibraryPath();
    r.status = CallApi(api, [&] { api.DownloadFile(objectId.c_str(), local.c_str()); });
    // The record is read at once, before any other call replaces it.
    if (r.status.code == QelMtpStatus_Success) Land(r, staging, dest, name, overwrite, modified, inPlace);
    staging.Discard();  // whatever did not move into place
    return r;
}

}  // namespace qelmtp
