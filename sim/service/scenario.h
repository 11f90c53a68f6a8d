// Scenarios: the JSON description of devices, object trees and faults, read in full before
// anything of the running world changes.
#pragma once

#include "model.h"

namespace sim::service {

struct ScenarioFault {
    std::string call;
    uint32_t occurrence = 1;
    std::string result;
};

struct Scenario {
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<ScenarioFault> faults;
};

// Reads a scenario. `baseDir` is where relative data files are found (empty: the working
// directory). False with a reason that names the JSON path of the bad value.
bool ParseScenario(const std::string& text, const std::string& baseDir, Scenario* out, std::string* reason);

// Replaces the devices and faults at once and starts a new world generation, so that the
// objects callers still hold are detached. False with a reason when a fault is refused.
bool InstallScenario(Scenario&& scenario, std::string* reason);

// The built-in demo device, as scenario text.
const char* DemoScenarioText();

}  // namespace sim::service
