// The simulated platform's machinery, for a file that uses most of it. By subject: world.h
// (the lock, counters, generation, the cost model, the control API's refusal), calls.h (call
// specs, faults, the Call scope, the log, the exception guard), objects.h (SimObject and
// ComObject), text.h (the codecs), seams.h (what the runtime and the service define for each
// other).
#pragma once

#include "calls.h"
#include "objects.h"
#include "seams.h"
#include "text.h"
#include "world.h"
