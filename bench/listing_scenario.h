// The listing benchmarks' world: one device "bench" with a storage "S" ("Internal storage"), a
// folder "F" ("DCIM") in it, and `children` files under the folder with all seven properties and
// both dates. `deviceKeys` go into the device ("bulk": false, ...).
#pragma once

#include <cstdint>
#include <string>

namespace bench_listing {

inline std::string Scenario(int64_t children, const std::string& deviceKeys = "") {
    std::string s = R"({"devices":[{"pnpId":"bench","friendlyName":"Bench",)" + deviceKeys + R"("objects":[)"
                    R"({"id":"S","parent":"DEVICE","kind":"storage","name":"Internal storage"},)"
                    R"({"id":"F","parent":"S","kind":"folder","name":"DCIM"})";
    for (int64_t i = 0; i < children; ++i) {
        const std::string n = std::to_string(i);
        s += R"(,{"id":"o)" + n + R"(","parent":"F","kind":"file","name":"IMG_)" + n +
             R"(","originalFileName":"IMG_)" + n + R"(.JPG","persistentUniqueId":"puid-)" + n +
             R"(","size":)" + std::to_string(1000000 + i) +
             R"(,"dateModified":"2024-05-17T10:11:12","dateCreated":"2023-01-02T03:04:05"})";
    }
    return s + "]}]}";
}

}  // namespace bench_listing
