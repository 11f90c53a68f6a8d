// Shared ground of the editing tests: a phone with a small tree (and a read-only twin), and
// what an earlier failed operation leaves behind. The call log and the listing are read with
// the common queries.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "call_log.h"
#include "lib_fixture.h"
#include "listing.h"
#include "results.h"
#include "step_table.h"
#include "texts.h"

namespace edittest {

using nlohmann::json;
using namespace qeltest::calls;
using namespace qeltest::listing;

// What an earlier failed operation leaves behind when no clear came between.
using qeltest::kStale;
inline constexpr const char16_t* kStaleMessage = qeltest::texts::remove_object::kDelete;

constexpr char kFolderGuid[] = "{27E2E392-A111-48E0-AB0C-E17705A05F85}";

// s1 holds: DCIM (f1, with Camera f2 inside), Empty (e1), a.txt (o1).
inline const char* const kScenario = R"({
  "devices": [
    {"pnpId": "phone", "friendlyName": "Phone", "manufacturer": "Qel", "description": "Test phone",
     "objects": [
       {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal"},
       {"id": "f1", "parent": "s1", "kind": "folder", "name": "DCIM", "originalFileName": "DCIM"},
       {"id": "f2", "parent": "f1", "kind": "folder", "name": "Camera", "originalFileName": "Camera"},
       {"id": "e1", "parent": "s1", "kind": "folder", "name": "Empty", "originalFileName": "Empty"},
       {"id": "o1", "parent": "s1", "kind": "file", "name": "a.txt", "originalFileName": "a.txt",
        "data": {"text": "hello"}}
     ]},
    {"pnpId": "locked", "friendlyName": "Locked", "access": "readonly",
     "objects": [
       {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal"},
       {"id": "e1", "parent": "s1", "kind": "folder", "name": "Empty", "originalFileName": "Empty"},
       {"id": "o1", "parent": "s1", "kind": "file", "name": "a.txt", "originalFileName": "a.txt",
        "data": {"text": "hello"}}
     ]}
  ]
})";

// The scenario loaded, the phone open, the record cleared and the log empty.
class EditFixture : public qeltest::LibFixture {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(kScenario));
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
        QelMtpSim_ClearCallLog();
    }
};

// Leaves Error, kStale and kStaleMessage behind, as a failed removal does.
inline void LeaveStaleFailure() {
    qeltest::LeaveStaleFailure(
        "IPortableDeviceContent::Delete", [] { QelMtp_RemoveObject(u"o1"); }, kStaleMessage);
}

}  // namespace edittest
