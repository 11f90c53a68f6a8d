// Downloads that touch no file they were not asked to: the library writes into a private folder
// of the run, the host holds the bytes against the size the device announced, and the file is
// moved into place between held folders, replacing nothing (or, when asked, a regular file only).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api.h"
#include "host_platform.h"
#include "list_file.h"

namespace qelmtp {

// The private folders of one job: one for each mount its destination spans, made in the first
// folder of that mount the job enters (after the leftovers of ended runs there are removed).
class Stagings {
public:
    Staging* For(const LocalFolder& folder, std::string& error);

private:
    std::vector<std::unique_ptr<Staging>> list_;
};

struct DownloadResult {
    Status status;
    std::string localError;  // the download ended Success, but nothing was kept: why
    std::string warning;     // kept, though its size is not the one the device announced
    bool exists = false;     // the name was taken when the file was to move into place
};

// Downloads object `id` as `name` in `dest`. `overwrite`: a regular file there may be replaced.
// `modified`: the device's date of the object (kNoDate: none), given to the file before it moves
// into place (else it keeps the copy time). `inPlace`, when given, is asked just before the move
// whether `dest` is still where it was.
DownloadResult DownloadInto(const Api& api, const std::string& id, Staging& staging, const LocalFolder& dest,
                            const std::string& name, bool overwrite, std::int64_t modified,
                            const std::function<bool()>& inPlace = {});

// A date of the device (its local time, as listed) in seconds since 1970; false for none.
bool DeviceDateSeconds(std::int64_t date, std::int64_t& seconds);

// How a local file of `localSize` bytes modified at `localModified` (seconds since 1970) stands to
// the device's object of `size` bytes (0: none announced) and date `modified`. The times count to
// the second, after the clamp the local file system applies to a date it cannot hold, unless the
// device gave no date or `sizeOnly`.
enum class Likeness : std::uint8_t {
    OtherSize,
    OtherTime,
    Same,
    SameAsKept,    // larger than announced (or none announced), the same time: a download kept so
    Uncomparable,  // neither a size nor a time to compare
};
Likeness CompareFile(std::uint64_t localSize, std::int64_t localModified, std::uint64_t size, std::int64_t modified,
                     bool sizeOnly);
// Whether --skip-existing leaves such a file; `warning`, the text it gives for doing so ("" for none).
bool Skippable(Likeness l);
std::string SkipWarning(Likeness l, std::uint64_t localSize, std::uint64_t size);
inline bool SameFile(std::uint64_t localSize, std::int64_t localModified, std::uint64_t size, std::int64_t modified,
                     bool sizeOnly) {
    return Skippable(CompareFile(localSize, localModified, size, modified, sizeOnly));
}

// The size rule, on the record of a download that ended Success: fewer bytes than a size the
// device announced is a failure (its text), more or an unknown size a warning (its text).
std::string ShortDownload(const Status& s);
std::string SizeWarning(const Status& s);

}  // namespace qelmtp
