#include "replace.h"

#include "edits.h"
#include "host_platform.h"
#include "messages.h"
#include "names.h"

namespace qelmtp {
namespace {

// The names of a replace's two halves: NAME.qelmtp-N.part and NAME.qelmtp-N.old.
namespace form {
constexpr char kMark[] = ".qelmtp-";
constexpr char kPart[] = ".part";
constexpr char kAside[] = ".old";
}  // namespace form

// NAME, N and which half, from a name of our form.
bool ParseOurs(const std::string& entry, std::string& name, unsigned& n, bool& aside) {
    const std::size_t mark = entry.rfind(form::kMark);
    if (mark == std::string::npos || mark == 0) return false;
    std::size_t i = mark + sizeof form::kMark - 1;
    const std::size_t digits = i;
    unsigned long value = 0;
    while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && i - digits < 9)
        value = value * 10 + static_cast<unsigned>(entry[i++] - '0');
    if (i == digits || (entry[digits] == '0' && i - digits > 1)) return false;
    const std::string rest = entry.substr(i);
    if (rest != form::kPart && rest != form::kAside) return false;
    name = entry.substr(0, mark);
    n = static_cast<unsigned>(value);
    aside = rest == form::kAside;
    return true;
}

std::string Said(const Status& s) { return Visible(s.message) + msg::kHresult + HexResult(s.hresult) + ")"; }
std::string Named(const std::string& name, const std::string& id) { return Visible(name) + msg::kId + Visible(id) + ")"; }

Status Rename(const Api& api, const std::string& id, const std::string& name) {
    const WString w = Wide(id);
    const WString n = Wide(name);
    return CallApi(api, [&] { api.RenameObject(w.c_str(), n.c_str()); });
}

// A step a dry run does not take, as if it had succeeded.
Status Carried() {
    Status s;
    s.code = QelMtpStatus_Success;
    return s;
}

Status Remove(const Api& api, const std::string& id) {
    const WString w = Wide(id);
    return CallApi(api, [&] { api.RemoveObject(w.c_str()); });
}

// The new object `id` (uploaded as `part`) is whole on the device; only now is the old one
// moved aside, the new one given the name, and the old one removed last. What went wrong, or "".
std::string SwapIn(const Api& api, const std::string& name, const std::string& part, const std::string& aside,
                   const std::string& replaces, const std::string& id) {
    if (id.empty()) return msg::kUploadedAs + Visible(part) + msg::kNoId + Visible(name) + msg::kWasLeftAsItWas;
    Status s = Rename(api, replaces, aside);
    if (s.code != QelMtpStatus_Success)
        return msg::kRefusedAside + Named(name, replaces) + msg::kAsideTo + Visible(aside) + ": " + Said(s) +
               msg::kBothKept + Visible(name) + msg::kHoldsOld + Named(part, id) + msg::kTheNew;
    s = Rename(api, id, name);
    if (s.code != QelMtpStatus_Success) {
        const Status back = Rename(api, replaces, name);
        return msg::kCannotRename + Named(part, id) + msg::kTo + Visible(name) + ": " + Said(s) +
               (back.code == QelMtpStatus_Success
                    ? "; " + Visible(name) + msg::kKeepsOld + Visible(part) + msg::kTheNew
                    : msg::kOldIn + Named(aside, replaces) + msg::kNewIn + Visible(part) + msg::kNextRun);
    }
    s = Remove(api, replaces);
    if (s.code != QelMtpStatus_Success)
        return Visible(name) + msg::kHoldsNew + Named(aside, replaces) + msg::kCannotRemove + Said(s) +
               msg::kNextRemoves;
    return "";
}

}  // namespace

std::string PartName(const std::string& name, unsigned n) {
    return name + form::kMark + std::to_string(n) + form::kPart;
}
std::string AsideName(const std::string& name, unsigned n) {
    return name + form::kMark + std::to_string(n) + form::kAside;
}

UploadResult UploadOne(Session& session, const std::string& parentId, const std::string& localPath,
                       const std::string& name, const std::string& replaces, const std::set<std::string>& taken,
                       bool wantId, const std::function<void()>& uploaded) {
    const Api& api = session.api();
    UploadResult r;
    unsigned n = 0;
    while (!replaces.empty() && (taken.count(PartName(name, n)) != 0 || taken.count(AsideName(name, n)) != 0)) ++n;
    const std::string part = replaces.empty() ? name : PartName(name, n);
    const std::string aside = AsideName(name, n);
    const WString parent = Wide(parentId);
    const WString namePath = Wide(DeviceNamePath(part));
    const WString local = LibraryPath(PathFromUtf8(localPath));
    r.status = CallApi(api, [&] { api.UploadFile(parent.c_str(), namePath.c_str(), local.c_str()); });
    if (uploaded) uploaded();  // before the listing below replaces the record
    if (r.status.code != QelMtpStatus_Success || (replaces.empty() && !wantId)) return r;
    r.id = FindCreated(session, parentId, part);
    if (replaces.empty()) return r;
    // Without the new object's ID the replace cannot go on: a device that does not list the new
    // object at once gets one more listing.
    if (r.id.empty()) r.id = FindCreated(session, parentId, part);
    r.error = SwapIn(api, name, part, aside, replaces, r.id);
    return r;
}

void Leftovers::Note(const ObjectEntry& e) {
    std::string name;
    unsigned n = 0;
    bool aside = false;
    if (ParseOurs(e.name, name, n, aside)) taken_.insert(e.name);
}

namespace {

// The names of one N of NAME in a folder.
struct Halves {
    const ObjectEntry* part = nullptr;
    const ObjectEntry* aside = nullptr;
    bool doubled = false;  // a name of ours twice: nothing of that N is touched
};
// What a folder holds of one NAME: the objects named NAME, and the halves of each N.
struct Base {
    std::vector<const ObjectEntry*> named;
    std::map<unsigned, Halves> halves;
};
using Bases = std::map<std::string, Base>;
using Changed = std::map<std::string, Leftovers::Settled>;

// A folder's listing by NAME, for every NAME that a name of our form is made from.
Bases GroupByName(const std::vector<ObjectEntry>& all) {
    Bases bases;
    for (const ObjectEntry& e : all) {
        std::string name;
        unsigned n = 0;
        bool aside = false;
        if (!ParseOurs(e.name, name, n, aside)) continue;
        Halves& h = bases[name].halves[n];
        const ObjectEntry*& slot = aside ? h.aside : h.part;
        h.doubled = h.doubled || slot != nullptr || e.IsFolder();
        slot = &e;
    }
    for (const ObjectEntry& e : all) {
        auto b = bases.find(e.name);
        if (b != bases.end()) b->second.named.push_back(&e);
    }
    return bases;
}

// One N of NAME settled by the rules in replace.h; `holder`, the file that holds NAME (or none),
// follows what the steps do, and `taken` loses the names they free.
void SettleHalves(const Api& api, const std::string& name, const Halves& h, const ObjectEntry*& holder,
                  Changed& changed, std::set<std::string>& taken, const Leftovers::Report& report, bool act) {
    if (h.doubled || (h.part != nullptr && h.aside != nullptr && holder != nullptr)) return;
    const auto fail = [&](const ObjectEntry& e, const std::string& to, const Status& s) {
        report(name, msg::kCannotSettle + Named(e.name, e.id) + to + ": " + Said(s), true);
    };
    if (h.aside != nullptr && holder == nullptr) {
        // The content that takes NAME: the new one when it is there, else the old one back.
        const ObjectEntry& taking = h.part != nullptr ? *h.part : *h.aside;
        const Status s = act ? Rename(api, taking.id, name) : Carried();
        if (s.code != QelMtpStatus_Success) {
            fail(taking, msg::kTo + Visible(name), s);
            return;
        }
        holder = &taking;
        changed[name] = {true, taking};
        changed[name].entry.name = name;
        report(name, std::string(h.part != nullptr ? msg::kFinished : msg::kUndone) + Visible(taking.name) +
                         msg::kRenamedTo + Visible(name),
               false);
        taken.erase(taking.name);
        if (h.part == nullptr) return;
    }
    const ObjectEntry* gone = h.aside != nullptr ? h.aside : h.part;
    if (holder == nullptr || gone == nullptr) return;  // a .part alone: not known to be ours
    const Status s = act ? Remove(api, gone->id) : Carried();
    if (s.code != QelMtpStatus_Success) {
        fail(*gone, msg::kRemovingIt, s);
        return;
    }
    report(name, msg::kLeftoverRemoved + Named(gone->name, gone->id), false);
    taken.erase(gone->name);
}

}  // namespace

std::map<std::string, Leftovers::Settled> Leftovers::Settle(Session& session, const std::string& parentId,
                                                            const Report& report, bool act) {
    Changed changed;
    std::vector<ObjectEntry> all;
    const Status listed = session.ListChildren(parentId, all);
    if (listed.code != QelMtpStatus_Success) {
        report("", msg::kCannotList + Said(listed), true);
        return changed;
    }
    for (const auto& [name, base] : GroupByName(all)) {
        // Exactly one file of that name, or none; a folder or two objects leave it alone.
        if (base.named.size() > 1 || (base.named.size() == 1 && base.named[0]->IsFolder())) continue;
        const ObjectEntry* holder = base.named.empty() ? nullptr : base.named[0];
        for (const auto& half : base.halves)
            SettleHalves(session.api(), name, half.second, holder, changed, taken_, report, act);
    }
    return changed;
}

}  // namespace qelmtp
