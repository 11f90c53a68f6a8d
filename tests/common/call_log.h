// Questions the tests ask of the simulated platform's call log, read as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace qeltest::calls {

using nlohmann::json;

inline json Log() { return json::parse(CallLog()); }

// The entries of one call, in order.
inline std::vector<json> Entries(const json& log, const std::string& call) {
    std::vector<json> out;
    for (const json& e : log)
        if (e.value("call", "") == call) out.push_back(e);
    return out;
}

inline bool Called(const json& log, const std::string& call) { return !Entries(log, call).empty(); }

// The calls in order, leaving out reference counting.
inline std::vector<std::string> CallNames(const json& log) {
    std::vector<std::string> out;
    for (const json& e : log) {
        std::string name = e.value("call", "");
        if (name.ends_with("::AddRef") || name.ends_with("::Release")) continue;
        out.push_back(name);
    }
    return out;
}

// "Kind#serial": the object an entry was called on.
inline std::string Serial(const json& entry) {
    std::string name = entry.value("call", "");
    return name.substr(0, name.find("::")) + "#" + std::to_string(entry.value("object", 0));
}

// "Kind#serial" of every Release, in order.
inline std::vector<std::string> Releases(const json& log) {
    std::vector<std::string> out;
    for (const json& e : log)
        if (e.value("call", "").ends_with("::Release")) out.push_back(Serial(e));
    return out;
}

// The HRESULT an entry answered.
inline int32_t LoggedResult(const json& entry) {
    return int32_t(std::stoul(entry.at("result").get<std::string>(), nullptr, 16));
}

}  // namespace qeltest::calls
