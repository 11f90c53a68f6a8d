// The edits (mkdir, rename, rm are Session's) and the one look-up of an object just made, which
// the uploads use too.
#pragma once

#include <string>

#include "session.h"

namespace qelmtp {

// The ID of the one object named `name` in the parent's listing ("" when there is none, or more).
std::string FindCreated(Session& session, const std::string& parentId, const std::string& name);

}  // namespace qelmtp
