// The shell: one session, many command lines, read from a terminal (edited, with history, where
// the line editor is there) or from a file or a pipe.
#pragma once

#include "session.h"

namespace qelmtp {

// The shell on `session`, its exit code; `defaults` is the command line that started it (its
// --tsv and --depth hold for every line).
int RunShell(Session& session, const CommandLine& defaults);

}  // namespace qelmtp
