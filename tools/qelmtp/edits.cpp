// The edits: mkdir, rename and rm, each one export call and, for the object it made or changed,
// one listing of the parent.
#include "edits.h"

#include "host_platform.h"
#include "messages.h"

namespace qelmtp {
namespace {

std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// The one object an edit printed under --json.
void EditJson(const CommandLine& line, const std::string& id, const std::string& name, const std::string& parentId) {
    if (line.json)
        Out("{\"id\":" + JsonOrNull(id) + ",\"name\":" + JsonOrNull(name) + ",\"parent_id\":" + JsonOrNull(parentId) +
            "}\n");
}

}  // namespace

std::string FindCreated(Session& session, const std::string& parentId, const std::string& name) {
    std::string found;
    bool twice = false;
    const Status s = session.ForEachChild(parentId, [&](ObjectEntry& e) {
        if (e.name != name) return;
        if (!found.empty()) twice = true;
        found = e.id;
    });
    return s.code != QelMtpStatus_Success || twice ? "" : found;
}

int Session::MakeFolder(const CommandLine& line) {
    if (line.args.size() != 2) {
        Err(msg::kUsageMkdir);
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    Target parent;
    if (!Resolve(line.args[0], parent)) return kExitError;
    const WString parentId = Wide(parent.id);
    const WString name = Wide(line.args[1]);
    const Status s = CallApi(api_, [&] { api_.CreateFolder(parentId.c_str(), name.c_str()); });
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "CreateFolder");
        return kExitError;
    }
    lastCreated_ = FindCreated(*this, parent.id, line.args[1]);
    if (line.json) EditJson(line, lastCreated_, line.args[1], parent.id);
    else
        Out(msg::kCreatedFolder + Visible(line.args[1]) + msg::kIn + Visible(line.args[0]) +
            (lastCreated_.empty() ? "" : msg::kId + Visible(lastCreated_) + ")") + "\n");
    return kExitOk;
}

int Session::Rename(const CommandLine& line) {
    if (line.args.size() != 2) {
        Err(msg::kUsageRename);
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    Target t;
    if (!Resolve(line.args[0], t)) return kExitError;
    const WString id = Wide(t.id);
    const WString name = Wide(line.args[1]);
    const Status s = CallApi(api_, [&] { api_.RenameObject(id.c_str(), name.c_str()); });
    // The parent's listing, where it is known: the name another object holds, or the new name.
    const std::string& parentId = t.byPath ? t.entry.parentId : std::string();
    std::string holder, shown = line.args[1];
    if (!parentId.empty())
        ForEachChild(parentId, [&](ObjectEntry& e) {
            if (e.id == t.id) shown = e.name;
            else if (e.name == line.args[1]) holder = e.id;
        }, false);
    if (s.code != QelMtpStatus_Success) {
        if (!holder.empty()) ReportFailure(Visible(line.args[1]) + msg::kNameTaken + Visible(holder) + msg::kNameTakenEnd,
                                           true, s.hresult);
        else ReportError(s, "RenameObject");
        return kExitError;
    }
    if (line.json) EditJson(line, t.id, shown, parentId);
    else Out(msg::kRenamed + Visible(line.args[0]) + msg::kTo + Visible(shown) + "\n");
    return kExitOk;
}

int Session::Remove(const CommandLine& line) {
    if (line.args.size() != 1) {
        Err(msg::kUsageRm);
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    Target t;
    if (!Resolve(line.args[0], t)) return kExitError;
    const WString id = Wide(t.id);
    const Status s = CallApi(api_, [&] { api_.RemoveObject(id.c_str()); });
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "RemoveObject");
        return kExitError;
    }
    if (line.json) EditJson(line, t.id, t.byPath ? t.entry.name : std::string(), t.byPath ? t.entry.parentId : "");
    else Out(msg::kRemoved + Visible(line.args[0]) + "\n");
    return kExitOk;
}

}  // namespace qelmtp
