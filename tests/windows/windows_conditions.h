// The named conditions under which a test of the suite cannot run in the Windows build, where
// the runtime is the system's own (Wine's under the cross build) rather than the simulated one.
#pragma once

namespace qeltest {

// Why the running test is skipped in this build (its condition and the reason), or null.
const char* WindowsSkipReason();

}  // namespace qeltest
