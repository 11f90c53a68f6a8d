// get -r FOLDER LOCAL-DIR: a device folder and everything under it into LOCAL-DIR.
#pragma once

#include "session.h"

namespace qelmtp {

int CopyFromDevice(Session& session, const CommandLine& line);

}  // namespace qelmtp
