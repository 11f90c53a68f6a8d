// put -r PARENT LOCAL-DIR: a local directory and everything under it into a device folder.
#pragma once

#include "session.h"

namespace qelmtp {

int CopyToDevice(Session& session, const CommandLine& line);

}  // namespace qelmtp
