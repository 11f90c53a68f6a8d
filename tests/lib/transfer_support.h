// Shared ground of the transfer tests: a phone whose streams move small chunks, generated
// data as the simulated device makes it, and what an earlier failed listing leaves behind. The
// call log and the listing are read with the common queries.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "call_log.h"
#include "generated_data.h"
#include "lib_fixture.h"
#include "listing.h"
#include "results.h"
#include "step_table.h"
#include "texts.h"

namespace transfertest {

using nlohmann::json;
using namespace qeltest::calls;
using namespace qeltest::listing;

// The phone's optimal transfer size: small, so that a few KiB already make several chunks.
constexpr uint32_t kChunk = 4096;

constexpr int32_t kAborted = -1;

constexpr char kDocumentGuid[] = "{680ADF52-950A-4041-9B41-65E393648155}";
constexpr char kTextFormatGuid[] = "{30040000-AE6C-4804-98BA-C57B46965FE7}";

// What an earlier failed operation leaves behind when no clear came between.
using qeltest::kStale;
inline constexpr const char16_t* kStaleMessage = qeltest::texts::get_objects::kContent;

using qeltest::Pattern;
using qeltest::PatternByte;

// One device "phone" with storage s1 and these files, each with all seven properties (so that
// the property read answers S_OK): empty (0 bytes), text ("hello"),
// p1 (1 byte), pm (kChunk - 1), pc (kChunk), pp (kChunk + 1), p3 (3 * kChunk), big (1 GiB);
// a folder d1; and `extra` objects (a JSON list tail, starting with a comma). `deviceKeys` are
// more members of the device (a JSON member list ending with a comma).
inline std::string Scenario(uint32_t transferSize = kChunk, const std::string& extra = "",
                            const std::string& deviceKeys = "") {
    auto pattern = [](const char* id, uint64_t size) {
        return std::string(R"(,{"id": ")") + id + R"(", "parent": "s1", "kind": "file", "name": ")" + id +
               R"(", "originalFileName": ")" + id + R"(.bin", "persistentUniqueId": "uid-)" + id + R"(", "data": {"pattern": )" + std::to_string(size) + "}}";
    };
    return std::string(R"({"devices": [{"pnpId": "phone", "friendlyName": "Phone", )") + deviceKeys +
           R"( "transferSize": )" +
           std::to_string(transferSize) + R"(, "objects": [
        {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal"},
        {"id": "d1", "parent": "s1", "kind": "folder", "name": "Music", "originalFileName": "Music"},
        {"id": "empty", "parent": "s1", "kind": "file", "name": "empty", "originalFileName": "empty.txt",
         "persistentUniqueId": "uid-empty", "data": {"text": ""}},
        {"id": "text", "parent": "s1", "kind": "file", "name": "text", "originalFileName": "text.txt",
         "persistentUniqueId": "uid-text", "data": {"text": "hello"}})" +
           pattern("p1", 1) + pattern("pm", kChunk - 1) + pattern("pc", kChunk) + pattern("pp", kChunk + 1) +
           pattern("p3", 3 * kChunk) + pattern("big", 1ull << 30) + extra + "]}]}";
}

// A phone that keeps the bytes of an upload released without Commit or Revert, and refuses a
// Commit whose bytes differ from the announced size.
constexpr char kKeepPartialChecksSize[] = R"("abandoned": "keepPartial", "commitChecksSize": true,)";

// The scenario loaded, the phone open, the record cleared and the log on and empty.
class TransferFixture : public qeltest::LibFixture {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        // These tests read the log; a host that never asks for it does not pay for it.
        QelMtpSim_SetCallLog(1);
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(Scenario()));
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
        QelMtpSim_ClearCallLog();
    }
};

// Leaves Error, kStale and kStaleMessage behind, as a failed listing after a clear does.
inline void LeaveStaleFailure() {
    qeltest::LeaveStaleFailure(
        "IPortableDevice::Content", [] { QelMtp_GetObjects(u"s1", qeltest::TestPath16("stale.txt").c_str()); },
        kStaleMessage);
}

}  // namespace transfertest
