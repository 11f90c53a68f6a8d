// The recursive copies, get -r (get_tree.cpp) and put -r (put_tree.cpp), with their plan,
// progress and closing line (job.h).
#pragma once

#include "edits.h"  // FindCreated, which put -r uses for the folders it makes
#include "session.h"

namespace qelmtp {

int CopyFromDevice(Session& session, const CommandLine& line);
int CopyToDevice(Session& session, const CommandLine& line);

}  // namespace qelmtp
