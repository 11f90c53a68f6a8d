// Uploads, and the replacing of a file on the device that never loses its old content: the new
// content is uploaded as NAME.qelmtp-N.part (an N whose names no sibling has), then the old object
// is renamed aside to NAME.qelmtp-N.old, the new one renamed to NAME, and only then the old one
// removed. At every moment one of the two contents holds a name the next run recognises; that run
// finishes or undoes what a run that was stopped left (Leftovers).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "session.h"

namespace qelmtp {

// The names of a replace of NAME, for N.
std::string PartName(const std::string& name, unsigned n);
std::string AsideName(const std::string& name, unsigned n);

struct UploadResult {
    Status status;
    std::string id;
    std::string error;  // a step after the upload failed
};
// UploadFile of `name` under the parent. With `replaces` (the ID of the object named `name`
// there) by the order above, its names chosen outside `taken` (the folder's names of our form).
// `id`: the new object's ID, from a listing of the parent after the upload, when `wantId` or
// replacing ("" when it cannot be told). `uploaded` runs when the upload has returned.
UploadResult UploadOne(Session& session, const std::string& parentId, const std::string& localPath,
                       const std::string& name, const std::string& replaces, const std::set<std::string>& taken,
                       bool wantId, const std::function<void()>& uploaded = {});

// What the listing of one device folder holds of replaces that did not end: noted entry by entry,
// then settled by a listing of its own. A pair is recognised only by the exact names of one N
// beside (or instead of) exactly one file named NAME, all of them files:
//   .part and .old, no NAME   the new content was about to take NAME: it does, the old one goes
//   .old, NAME                the new content holds NAME: the old one goes
//   .old alone                the old content was renamed aside: it takes NAME back
//   .part, NAME               the new content never took NAME: it goes (the run sends it again)
// Anything else (a .part alone, a folder, a name that only looks like ours) is left alone.
class Leftovers {
public:
    void Note(const ObjectEntry& e);
    bool Any() const { return !taken_.empty(); }
    // The folder's names of our form (for a new replace's N), as noted or as the settling left them.
    const std::set<std::string>& Taken() const { return taken_; }

    // What a settled name now is: the entry that holds NAME, or none (`present` false).
    struct Settled {
        bool present = false;
        ObjectEntry entry;
    };
    using Report = std::function<void(const std::string& name, const std::string& text, bool failed)>;
    // Settles the folder; the names whose object changed, and what holds each now. Without `act`
    // (a dry run) nothing is renamed or removed: the report and the result tell what would be.
    std::map<std::string, Settled> Settle(Session& session, const std::string& parentId, const Report& report,
                                          bool act = true);

private:
    std::set<std::string> taken_;
};

}  // namespace qelmtp
