// The recursive copies, get -r (get_tree.cpp) and put -r (put_tree.cpp), with their plan,
// progress and closing line (job.h); and the one look-up of an object just made.
#pragma once

#include <string>

#include "session.h"

namespace qelmtp {

// The ID of the one object named `name` in the parent's listing ("" when there is none, or more).
std::string FindCreated(Session& session, const std::string& parentId, const std::string& name);

int CopyFromDevice(Session& session, const CommandLine& line);
int CopyToDevice(Session& session, const CommandLine& line);

}  // namespace qelmtp
