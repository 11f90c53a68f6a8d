// The fault sweep: every operation, in a scenario where it succeeds, rerun once for every
// platform call it makes that can fail, with that call failed in each result kind that fits
// it, and once for every allocation of the library's own with that allocation refused. Each
// run starts from a fresh world and must end without a crash, with the outcome and a message
// of the operation (or of its inner routines), every live counter back at zero, and the local
// files, list files and device tree as the operation leaves them at the step that failed.
//
// The calls that can fail are learnt from the run that succeeds: its call log names every
// call, and the simulated platform says which result kinds fit each name (it refuses a fault
// of a kind that does not fit). The sweep prints how many failure points it covered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "generated_data.h"
#include "lib_fixture.h"
#include "listing.h"
#include "results.h"
#include "texts.h"

namespace {

using nlohmann::json;
using namespace qeltest;

// The result kinds of the sweep. The failure HRESULT is not E_FAIL, so that "fail" and it can
// be told apart in the log.
constexpr const char* kHresultKind = "0x8007001F";
constexpr const char* kAccessDeniedKind = "0x80070005";
constexpr const char* kDiskFullKind = "errno:ENOSPC";  // the C runtime's output on a full disk
const std::vector<std::string> kKinds = {kHresultKind, "fail", "null", "S_FALSE", kDiskFullKind};
constexpr const char* kHeapKind = "HeapAlloc";  // the library's own allocations, one at a time

// ---------------------------------------------------------------------------------------------
// The scenario: a phone with a storage, a folder of eleven children (two enumeration batches,
// a folder without a size, a file without a file name), a file of three and a bit chunks; and
// a camera, so that the device list has two lines.
std::string SweepScenario() {
    json children = json::array();
    children.push_back({{"id", "c0"}, {"parent", "F"}, {"kind", "folder"}, {"name", "Sub"},
                        {"persistentUniqueId", "uid-c0"}});
    children.push_back({{"id", "c1"}, {"parent", "F"}, {"kind", "file"}, {"name", "only-name"},
                        {"persistentUniqueId", "uid-c1"}, {"size", 3}});
    for (int i = 2; i < 11; ++i) {
        std::string id = "c" + std::to_string(i);
        children.push_back({{"id", id}, {"parent", "F"}, {"kind", "file"}, {"name", "name-" + id},
                            {"originalFileName", id + ".txt"}, {"persistentUniqueId", "uid-" + id}, {"size", i}});
    }
    json objects = json::array();
    objects.push_back({{"id", "s1"}, {"parent", "DEVICE"}, {"kind", "storage"}, {"name", "Internal"},
                       {"persistentUniqueId", "uid-s1"}});
    objects.push_back({{"id", "F"}, {"parent", "s1"}, {"kind", "folder"}, {"name", "Docs"},
                       {"originalFileName", "Docs"}, {"persistentUniqueId", "uid-F"}});
    for (auto& c : children) objects.push_back(c);
    objects.push_back({{"id", "text"}, {"parent", "s1"}, {"kind", "file"}, {"name", "text"},
                       {"originalFileName", "text.bin"}, {"persistentUniqueId", "uid-text"},
                       {"data", {{"pattern", 10000}}}});
    json scenario = {{"devices",
                      {{{"pnpId", "phone"}, {"friendlyName", "Phone"}, {"manufacturer", "Qel"},
                        {"description", "Test phone"}, {"transferSize", 4096}, {"objects", objects}},
                       {{"pnpId", "cam"}, {"friendlyName", "Camera"}, {"manufacturer", "Qel"},
                        {"description", "Test camera"}}}}};
    return scenario.dump();
}

constexpr uint64_t kTextSize = 10000;

std::string DeviceTree(const char* pnpId = "phone") {
    size_t need = QelMtpSim_GetDeviceObjects(pnpId, nullptr, 0);
    std::string text(need, '\0');
    QelMtpSim_GetDeviceObjects(pnpId, text.data(), text.size());
    text.resize(need ? need - 1 : 0);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Which result kinds fit a call name: the platform refuses a fault of a kind that does not.
const std::set<std::string>& FitsOf(const std::string& call) {
    static std::map<std::string, std::set<std::string>> cache;
    auto it = cache.find(call);
    if (it != cache.end()) return it->second;
    std::set<std::string> fits;
    for (const std::string& kind : {std::string(kHresultKind), std::string("fail"), std::string("null"),
                                    std::string("S_FALSE"), std::string(kDiskFullKind)}) {
        if (QelMtpSim_AddFault(call.c_str(), 1, kind.c_str()) == 0) fits.insert(kind);
        QelMtpSim_ClearFaults();
    }
    return cache.emplace(call, fits).first->second;
}

bool Fits(const std::string& call, const std::string& kind) {
    if (kind == kHeapKind) return call == "HeapAlloc";
    // Every HRESULT kind fits where one does.
    if (kind.rfind("0x", 0) == 0) return FitsOf(call).count(kHresultKind) != 0;
    return FitsOf(call).count(kind) != 0;
}

// ---------------------------------------------------------------------------------------------
// One operation of the sweep.
struct Failed {
    std::string call;    // the call that was failed
    int occurrence = 0;  // its rank among the operation's calls of that name, from 1
    std::string kind;
    size_t index = 0;  // its entry in the log
};

// What a run must end with when the given call fails.
struct Expect {
    uint32_t code = QelMtpStatus_Error;
    bool emptyMessage = false;  // the step writes no text (after a clear the buffer stays empty)
    bool changed = false;       // the device tree (edits) shows the operation's change
};

struct Observed {
    Record record;
    json log;
    std::string tree;
    std::string file;
    bool fileExists = false;
    int64_t objectsAfterOp = 0;
};

struct Operation {
    std::string name;
    bool openDevice = true;
    std::vector<std::string> extraKinds;
    // Faults armed in every run before the swept one (each on the first call of its name), and
    // the outcome of the run they leave (the baseline); the calls they answer are not swept.
    std::vector<std::pair<std::string, std::string>> prefaults;
    uint32_t baselineCode = QelMtpStatus_Success;
    std::set<std::u16string> messages;  // every text the operation and its inner routines write
    std::function<void()> run;
    // The outcome for a failed call; Success runs with no failure use Expect{Success, ...}.
    std::function<Expect(const Failed&)> expect;
    // The local file the operation writes or reads (empty: none), and its content before.
    std::string localFile;
    std::string localBefore = "OLD CONTENT\n";
    // Checks of the files and the device after a run with this outcome.
    std::function<void(const Observed&, const Observed& baseline, const Failed*, const Expect&)> check;
};

std::string ReadIfExists(const std::string& path, bool* exists) {
    *exists = qeltest::FileExists(path);
    return *exists ? qeltest::ReadFile(path) : std::string();
}

// A fresh world for one run: scenario, device open when the operation needs one, the record
// cleared, the local file as it was, and an empty log; then the fault, the operation, the
// observation, and the device let go.
Observed RunOnce(const Operation& op, const std::function<void()>& arm) {
    Observed r;
    QelMtp_CloseDevice();
    EXPECT_EQ(QelMtpSim_Reset(), 0);
    qeltest::LoadScenario(SweepScenario());
    if (!op.localFile.empty()) qeltest::WriteFile(op.localFile, op.localBefore);
    if (op.openDevice) qeltest::OpenDevice(u"phone");
    QelMtp_ClearStatus();
    QelMtpSim_ClearCallLog();
    for (const auto& [call, result] : op.prefaults) qeltest::AddFault(call.c_str(), 1, result.c_str());
    arm();
    op.run();
    QelMtpSim_ClearFaults();
    r.record = ReadStatus();
    r.objectsAfterOp = QelMtpSim_GetCounter("objects");
    r.log = json::parse(qeltest::CallLog());
    r.tree = DeviceTree();
    if (!op.localFile.empty()) r.file = ReadIfExists(op.localFile, &r.fileExists);
    QelMtp_CloseDevice();
    // Nothing of the operation may outlive it.
    for (const char* counter : {"objects", "taskmem", "streams", "files", "allocations", "allocationBytes"})
        EXPECT_EQ(QelMtpSim_GetCounter(counter), 0) << "live counter " << counter;
    return r;
}

// The log entries whose call the kind can fail, by index into the log.
std::vector<size_t> FailPoints(const json& log, const std::string& kind) {
    std::vector<size_t> points;
    for (size_t i = 0; i < log.size(); ++i)
        if (Fits(log[i]["call"].get<std::string>(), kind)) points.push_back(i);
    return points;
}

int Occurrence(const json& log, size_t index) {
    int n = 0;
    const std::string call = log[index]["call"];
    for (size_t i = 0; i <= index; ++i)
        if (log[i]["call"] == call) ++n;
    return n;
}

// The answer an injected kind leaves in the log entry of the failed call.
bool ShowsInjection(const json& entry, const std::string& kind) {
    if (!entry.contains("result")) return false;
    const json& result = entry["result"];
    if (kind.rfind("0x", 0) == 0) return result == kind;
    if (kind == "fail" || kind == kHeapKind)
        return result == "0x80004005" || result == "null" || result == 0 || result == -1 || result == 34;
    if (kind == kDiskFullKind) return result == -1;
    if (kind == "null") return result == "0x00000000";
    if (kind == "S_FALSE") return result == "0x00000001";
    return false;
}

// The list file's output calls: their failure is the operation's, with its own text.
bool IsListFileOutput(const std::string& call) { return call == "fwprintf" || call == "fflush" || call == "fclose"; }

struct Figures {
    std::map<std::string, size_t> points;  // per kind
    size_t runs = 0;
    std::set<std::u16string> seen;
};

void CheckOutcome(const Operation& op, const Observed& r, const Expect& e) {
    EXPECT_EQ(r.record.code, e.code) << "message: " << Utf8(r.record.message) << " hr=0x" << std::hex
                                     << uint32_t(r.record.hresult);
    if (r.record.message.empty()) {
        if (e.code == QelMtpStatus_Error || e.code == QelMtpStatus_Warning) {
            EXPECT_TRUE(e.emptyMessage) << "an Error or Warning without a message";
        }
    } else {
        EXPECT_TRUE(op.messages.count(r.record.message)) << "not a text of " << op.name << ": "
                                                         << Utf8(r.record.message);
        if (e.code == QelMtpStatus_Success) {
            // Only a key left out of the property request writes a text and goes on.
            EXPECT_NE(r.record.message.find(u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:"
                                            u"WPD_OBJECT"),
                      std::u16string::npos)
                << "Success with a message: " << Utf8(r.record.message);
        }
    }
}

void Sweep(const Operation& op) {
    SCOPED_TRACE(op.name);
    Figures figures;
    Observed baseline = RunOnce(op, [] {});
    ASSERT_EQ(baseline.record.code, op.baselineCode) << Utf8(baseline.record.message);
    if (op.baselineCode == QelMtpStatus_Success) {
        ASSERT_TRUE(baseline.record.message.empty());
    }
    ASSERT_FALSE(baseline.log.empty());
    op.check(baseline, baseline, nullptr, Expect{op.baselineCode, false, true});

    std::vector<std::string> kinds = kKinds;
    kinds.insert(kinds.end(), op.extraKinds.begin(), op.extraKinds.end());
    kinds.push_back(kHeapKind);

    for (const std::string& kind : kinds) {
        const std::vector<size_t> points = FailPoints(baseline.log, kind);
        figures.points[kind] = points.size();
        for (size_t n = 1; n <= points.size(); ++n) {
            const size_t at = points[n - 1];
            Failed failed{baseline.log[at]["call"], Occurrence(baseline.log, at), kind, at};
            bool prefaulted = false;
            for (const auto& pre : op.prefaults) prefaulted = prefaulted || (failed.call == pre.first && failed.occurrence == 1);
            if (prefaulted) {
                --figures.points[kind];  // answered by the armed fault in every run
                continue;
            }
            SCOPED_TRACE(kind + " on call " + std::to_string(n) + " of " + std::to_string(points.size()) + ": " +
                         failed.call + " #" + std::to_string(failed.occurrence));
            Observed r = RunOnce(op, [&] {
                if (kind == kHeapKind)
                    qeltest::AddFault("HeapAlloc", static_cast<uint32_t>(n), "fail");
                else
                    ASSERT_EQ(QelMtpSim_FailNthCall(static_cast<uint32_t>(n), kind.c_str()), 0)
                        << QelMtpSim_LastError();
            });
            ++figures.runs;
            // The run is the same as the baseline up to the failed call, and the failed call
            // shows the injected answer: the count and the attribution are right.
            ASSERT_GT(r.log.size(), at);
            for (size_t i = 0; i <= at; ++i)
                ASSERT_EQ(r.log[i]["call"], baseline.log[i]["call"]) << "log entry " << i;
            // A fault on a call of the library's bulk callback stands for the device failing
            // there: the service does not make the call, and the request's OnEnd shows it.
            if (failed.call.rfind("IPortableDevicePropertiesBulkCallback::", 0) != 0) {
                EXPECT_TRUE(ShowsInjection(r.log[at], kind)) << r.log[at].dump();
            }

            const Expect e = op.expect(failed);
            CheckOutcome(op, r, e);
            // A failure HRESULT that ends the operation is the one the record shows (also over a
            // success code such as S_FALSE left in the field, and over what the children after
            // an unreadable one store), but for the identity set, whose failure the open answers
            // itself.
            if (kind == kHresultKind && e.code == QelMtpStatus_Error &&
                failed.call != "CoCreateInstance:CLSID_PortableDeviceValues") {
                EXPECT_EQ(uint32_t(r.record.hresult), uint32_t(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)))
                    << Utf8(r.record.message);
            }
            // A list file that cannot be written: 0x80070070 when the runtime's errno said the
            // disk is full, else E_FAIL, and the text of the call that failed.
            if (IsListFileOutput(failed.call)) {
                EXPECT_EQ(uint32_t(r.record.hresult),
                          uint32_t(kind == kDiskFullKind ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : E_FAIL));
                EXPECT_EQ(Utf8(r.record.message), op.name + ":" + failed.call);
            }
            op.check(r, baseline, &failed, e);
            if (!r.record.message.empty()) figures.seen.insert(r.record.message);
        }
        // One past the last: nothing fails, and the run is the baseline's.
        if (kind != kHeapKind) {
            Observed past = RunOnce(op, [&] {
                ASSERT_EQ(QelMtpSim_FailNthCall(static_cast<uint32_t>(points.size() + 1), kind.c_str()), 0);
            });
            EXPECT_EQ(past.record.code, op.baselineCode) << kind << " past the last point";
            EXPECT_EQ(past.log.size(), baseline.log.size()) << kind << " past the last point";
        }
    }

    std::string line = "[sweep] " + op.name + ": " + std::to_string(figures.runs) + " failure points covered (";
    bool first = true;
    for (const auto& [kind, count] : figures.points) {
        line += (first ? "" : ", ") + kind + " " + std::to_string(count);
        first = false;
    }
    line += "); texts not reached:";
    size_t unreached = 0;
    for (const std::u16string& text : op.messages)
        if (!figures.seen.count(text)) {
            line += " \"" + Utf8(text) + "\"";
            ++unreached;
        }
    if (unreached == 0) line += " none";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool IsKeyAdd(const std::string& call) { return call == "IPortableDeviceKeyCollection::Add"; }
bool IsValueRead(const std::string& call) {
    return call.rfind("IPortableDeviceValues::Get", 0) == 0 || call == "StringFromGUID2";
}

std::string Field(const std::string& line, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = line.find('\t', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    return line.substr(start, line.find('\t', start) - start);
}
size_t Tabs(const std::string& line) { return static_cast<size_t>(std::count(line.begin(), line.end(), '\t')); }

// The IDs of `lines` appear in `baseline` in the same order.
void ExpectSubsequence(const std::vector<std::string>& lines, const std::vector<std::string>& baseline) {
    size_t b = 0;
    for (const std::string& line : lines) {
        while (b < baseline.size() && Field(baseline[b], 0) != Field(line, 0)) ++b;
        EXPECT_LT(b, baseline.size()) << "a line the listing does not have: " << line;
        ++b;
    }
}

bool OpenedFile(const json& log) {
    for (const json& e : log)
        if (e["call"] == "_wfopen" && e["result"] == "ok") return true;
    return false;
}
bool CreatedLocalFile(const json& log) {
    for (const json& e : log)
        if (e["call"] == "SHCreateStreamOnFileW" && e["args"]["mode"] == 0x1001 && e["result"] == "0x00000000" &&
            e["args"]["out"] == "ok")
            return true;
    return false;
}

// What a listing wrote, and what its baseline run wrote.
struct Listed {
    std::vector<std::string> lines;
    std::vector<std::string> expected;
};

// What every run of a listing leaves: a list file not yet opened is neither created nor
// truncated; once opened, each line has its `fields` and is one of the baseline's, in its
// order. False where nothing more is to be checked (the file was not opened).
bool ReadListing(const Operation& op, const Observed& r, const Observed& baseline, size_t fields, Listed* out) {
    if (!OpenedFile(r.log)) {
        EXPECT_EQ(r.file, op.localBefore);
        return false;
    }
    out->lines = listing::ListFileLines(r.file);
    out->expected = listing::ListFileLines(baseline.file);
    for (const std::string& line : out->lines) EXPECT_EQ(Tabs(line), fields - 1) << line;
    ExpectSubsequence(out->lines, out->expected);
    return true;
}

// The fault-free listing of the scenario's folder: its eleven children, the folder first.
void ExpectFolderChildren(const std::vector<std::string>& lines) {
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(Field(lines[0], 1), "FOLDER");
    EXPECT_EQ(Field(lines[1], 2), "only-name");
}

// A listing of the scenario's folder (GetObjects, GetObjectDetails: lines of `fields` fields).
// False where nothing more is to be checked: the file was not opened, or no call failed.
bool FolderListed(const Operation& op, const Observed& r, const Observed& baseline, const Failed* f, size_t fields,
                  Listed* out) {
    if (!ReadListing(op, r, baseline, fields, out)) return false;
    if (!f) {
        ExpectFolderChildren(out->lines);
        return false;
    }
    return true;
}

// The device tree of the scenario as loaded, before any operation.
std::string ScenarioTree() {
    qeltest::LoadScenario(SweepScenario());
    std::string tree = DeviceTree();
    QelMtpSim_Reset();
    return tree;
}

// Edits: the tree is the one before the edit, or the one after it, as the outcome says.
std::function<void(const Observed&, const Observed&, const Failed*, const Expect&)> TreeCheck(std::string before) {
    return [before](const Observed& r, const Observed& baseline, const Failed*, const Expect& e) {
        if (e.changed) {
            EXPECT_EQ(r.tree, baseline.tree) << "the edit is not on the device";
        } else {
            EXPECT_EQ(r.tree, before) << "the device changed although the edit failed";
        }
    };
}

class FaultSweep : public qeltest::LibFixture {};

// ---------------------------------------------------------------------------------------------
TEST_F(FaultSweep, GetDevices) {
    Operation op;
    op.name = "GetDevices";
    op.openDevice = false;
    op.localFile = qeltest::TestPath("devices.txt");
    const std::u16string path = qeltest::Utf16(op.localFile);
    op.run = [&] { QelMtp_GetDevices(path.c_str()); };
    op.messages = texts::get_devices::kAll;
    op.expect = [](const Failed& f) {
        // A name that cannot be read only empties its field; so does a refused temporary
        // buffer (every HeapAlloc after the ID array's).
        if (f.call.rfind("IPortableDeviceManager::GetDevice", 0) == 0 && f.call != "IPortableDeviceManager::GetDevices")
            return Expect{QelMtpStatus_Success};
        if (f.call == "HeapAlloc" && f.occurrence > 1) return Expect{QelMtpStatus_Success};
        // A count of no device is the Warning; a fetch of none is a file with only the BOM.
        if (f.call == "IPortableDeviceManager::GetDevices" && f.kind == "null")
            return Expect{f.occurrence == 1 ? QelMtpStatus_Warning : QelMtpStatus_Success};
        return Expect{QelMtpStatus_Error};
    };
    op.check = [&](const Observed& r, const Observed& baseline, const Failed* f, const Expect&) {
        Listed listed;
        if (!ReadListing(op, r, baseline, 4, &listed)) return;
        const auto& [lines, expected] = listed;
        if (!f) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], "phone\tPhone\tQel\tTest phone");
            EXPECT_EQ(lines[1], "cam\tCamera\tQel\tTest camera");
        } else if (f->call == "fwprintf") {
            // The lines before the failed print stay; none is printed after it.
            EXPECT_EQ(lines.size(), size_t(f->occurrence - 1));
        } else if (f->call == "fflush" || f->call == "fclose") {
            EXPECT_EQ(lines, expected);  // the close still wrote what was buffered
        } else if (r.record.code == QelMtpStatus_Success && f->call != "IPortableDeviceManager::GetDevices") {
            // Every device keeps its line; only a field may be empty.
            EXPECT_EQ(lines.size(), expected.size());
        }
    };
    Sweep(op);
}

TEST_F(FaultSweep, OpenDevice) {
    Operation op;
    op.name = "OpenDevice";
    op.openDevice = false;
    op.extraKinds = {kAccessDeniedKind};
    op.run = [] { QelMtp_OpenDevice(u"phone"); };
    op.messages = texts::open_device::kAll;
    op.expect = [](const Failed& f) {
        // The identity set's values are set without looking at the results.
        if (f.call.rfind("IPortableDeviceValues::Set", 0) == 0) return Expect{QelMtpStatus_Success};
        // Refused read/write access: the read-only retry on the same object succeeds.
        if (f.call == "IPortableDevice::Open" && f.kind == kAccessDeniedKind) return Expect{QelMtpStatus_Warning};
        // Without an identity set the open goes on with none, which the service refuses.
        return Expect{QelMtpStatus_Error};
    };
    op.check = [](const Observed& r, const Observed&, const Failed*, const Expect& e) {
        // A failed open leaves no device: nothing of the platform is alive once it returned.
        if (e.code == QelMtpStatus_Error) {
            EXPECT_EQ(r.objectsAfterOp, 0);
        } else {
            EXPECT_GT(r.objectsAfterOp, 0);
        }
    };
    Sweep(op);
}

// The read-only retry: the device refuses read/write access once, and the sweep goes over
// the second open and what follows it.
TEST_F(FaultSweep, OpenDeviceReadOnlyRetry) {
    Operation op;
    op.name = "OpenDevice (read-only retry)";
    op.openDevice = false;
    op.prefaults = {{"IPortableDevice::Open", kAccessDeniedKind}};
    op.baselineCode = QelMtpStatus_Warning;
    op.run = [] { QelMtp_OpenDevice(u"phone"); };
    op.messages = texts::open_device::kAll;
    op.expect = [](const Failed& f) {
        if (f.call.rfind("IPortableDeviceValues::Set", 0) == 0) return Expect{QelMtpStatus_Warning};
        // Without an identity set the device still refuses read/write access, and the retry asks
        // with a set of its own that holds only the desired access.
        if (f.call == "CoCreateInstance:CLSID_PortableDeviceValues") return Expect{QelMtpStatus_Warning};
        return Expect{QelMtpStatus_Error};
    };
    op.check = [](const Observed& r, const Observed&, const Failed* f, const Expect& e) {
        if (e.code == QelMtpStatus_Error) {
            EXPECT_EQ(r.objectsAfterOp, 0);
        } else {
            EXPECT_GT(r.objectsAfterOp, 0);
        }
        if (f && f->call == "IPortableDevice::Open") {
            EXPECT_EQ(r.record.message, texts::open_device::kReadOnlyOpen);
        }
    };
    Sweep(op);
}

// The read-only retry when the identity set could not be made: the retry makes a set of its
// own, holding only the desired access, and the sweep goes over that set and the second open.
TEST_F(FaultSweep, OpenDeviceReadOnlyRetryWithoutIdentitySet) {
    Operation op;
    op.name = "OpenDevice (read-only retry without identity set)";
    op.openDevice = false;
    op.prefaults = {{"CoCreateInstance:CLSID_PortableDeviceValues", kHresultKind},
                    {"IPortableDevice::Open", kAccessDeniedKind}};
    op.baselineCode = QelMtpStatus_Warning;
    op.run = [] { QelMtp_OpenDevice(u"phone"); };
    op.messages = texts::open_device::kAll;
    op.expect = [](const Failed& f) {
        // The desired access is set without looking at the result; the device then opens for
        // reading only, or refuses the set that lacks it (the service's answer).
        if (f.call.rfind("IPortableDeviceValues::Set", 0) == 0) return Expect{QelMtpStatus_Warning};
        return Expect{QelMtpStatus_Error};
    };
    op.check = [](const Observed& r, const Observed&, const Failed* f, const Expect& e) {
        if (e.code == QelMtpStatus_Error) {
            EXPECT_EQ(r.objectsAfterOp, 0);
            // After the refused first open, both the retry's set that could not be made and the
            // second open end with the retry's text.
            if (f && f->call != "CoCreateInstance:CLSID_PortableDeviceFTM") {
                EXPECT_EQ(r.record.message, texts::open_device::kReadOnlyOpen);
            }
        } else {
            EXPECT_GT(r.objectsAfterOp, 0);
        }
    };
    Sweep(op);
}

TEST_F(FaultSweep, GetObjects) {
    Operation op;
    op.name = "GetObjects";
    op.localFile = qeltest::TestPath("objects.txt");
    const std::u16string path = qeltest::Utf16(op.localFile);
    op.run = [&] { QelMtp_GetObjects(u"F", path.c_str()); };
    op.messages = texts::get_objects::kAll;
    op.expect = [](const Failed& f) {
        if (IsKeyAdd(f.call) || IsValueRead(f.call)) return Expect{QelMtpStatus_Success};
        if (f.call == "IPortableDeviceProperties::GetValues" && f.kind == "S_FALSE")
            return Expect{QelMtpStatus_Success};
        // S_FALSE ends the listing as its last batch. S_OK with no ID ("null") is asked again.
        if (f.call == "IEnumPortableDeviceObjectIDs::Next" && (f.kind == "S_FALSE" || f.kind == "null"))
            return Expect{QelMtpStatus_Success};
        return Expect{QelMtpStatus_Error};
    };
    op.check = [&](const Observed& r, const Observed& baseline, const Failed* f, const Expect&) {
        Listed listed;
        if (!FolderListed(op, r, baseline, f, 8, &listed)) return;
        const auto& [lines, expected] = listed;
        const bool childRead = f->call != "IEnumPortableDeviceObjectIDs::Next" && !IsListFileOutput(f->call) &&
                               f->call != "_wfopen" && f->call != "IPortableDeviceContent::EnumObjects" &&
                               f->call != "IPortableDevice::Content";
        if (r.record.code == QelMtpStatus_Success && childRead) {
            EXPECT_EQ(lines.size(), expected.size());  // a value not read only empties a field
        } else if (r.record.code == QelMtpStatus_Error && childRead) {
            // One child unreadable: the rest of its batch is listed, no batch after it.
            size_t batches = 0;
            for (size_t i = 0; i < f->index; ++i)
                if (r.log[i]["call"] == "IEnumPortableDeviceObjectIDs::Next") ++batches;
            EXPECT_EQ(lines.size(), batches == 1 ? 9u : 10u);
        } else if (f->call == "fwprintf") {
            // The lines before the failed print stay; no child is read or printed after it.
            EXPECT_EQ(lines.size(), size_t(f->occurrence - 1));
            for (size_t i = f->index + 1; i < r.log.size(); ++i) {
                EXPECT_NE(r.log[i]["call"], "IPortableDeviceContent::Properties") << "a child read after the failed print";
            }
        } else if (f->call == "fflush" || f->call == "fclose") {
            EXPECT_EQ(lines, expected);  // the close still wrote what was buffered
        }
    };
    Sweep(op);
}

// The detail listing goes on after an unreadable child, and reads alone, with GetValues, what
// a bulk request left out: a failure in a bulk report only moves a child to that path.
TEST_F(FaultSweep, GetObjectDetails) {
    Operation op;
    op.name = "GetObjectDetails";
    op.localFile = qeltest::TestPath("details.txt");
    const std::u16string path = qeltest::Utf16(op.localFile);
    op.run = [&] { QelMtp_GetObjectDetails(u"F", path.c_str()); };
    op.messages = texts::get_object_details::kAll;
    op.expect = [](const Failed& f) {
        if (IsValueRead(f.call) || f.call == "PropVariantClear") return Expect{QelMtpStatus_Success};
        if (f.call == "IPortableDeviceProperties::GetValues" && f.kind == "S_FALSE")
            return Expect{QelMtpStatus_Success};
        if (f.call == "IEnumPortableDeviceObjectIDs::Next" && (f.kind == "S_FALSE" || f.kind == "null"))
            return Expect{QelMtpStatus_Success};
        // No bulk interface, or a report that cannot be read: the children are read alone.
        if (f.call == "IPortableDeviceProperties::QueryInterface" ||
            f.call.rfind("IPortableDeviceValuesCollection::", 0) == 0)
            return Expect{QelMtpStatus_Success};
        if (f.kind == "S_FALSE") return Expect{QelMtpStatus_Success};
        return Expect{QelMtpStatus_Error};
    };
    op.check = [&](const Observed& r, const Observed& baseline, const Failed* f, const Expect&) {
        Listed listed;
        if (!FolderListed(op, r, baseline, f, 10, &listed)) return;
        const auto& [lines, expected] = listed;
        if (r.record.code == QelMtpStatus_Success && !IsListFileOutput(f->call)) {
            EXPECT_EQ(lines.size(), expected.size());  // a value not read only empties a field
        } else if (f->call == "IPortableDeviceProperties::GetValues") {
            EXPECT_EQ(lines.size(), expected.size() - 1);  // only that child is left out
        } else if (f->call == "fflush" || f->call == "fclose") {
            EXPECT_EQ(lines, expected);  // the close still wrote what was buffered
        }
    };
    Sweep(op);
}

TEST_F(FaultSweep, DownloadFile) {
    Operation op;
    op.name = "DownloadFile";
    op.localFile = qeltest::TestPath("download.bin");
    const std::u16string path = qeltest::Utf16(op.localFile);
    op.run = [&] { QelMtp_DownloadFile(u"text", path.c_str()); };
    op.messages = texts::download_file::kAll;
    op.expect = [](const Failed& f) {
        if (IsKeyAdd(f.call) || IsValueRead(f.call)) return Expect{QelMtpStatus_Success};
        if (f.call == "IPortableDeviceProperties::GetValues" && f.kind == "S_FALSE")
            return Expect{QelMtpStatus_Success};
        // A read that answers S_FALSE with bytes does not end the copy.
        if (f.call == "IPortableDeviceDataStream::Read" && f.kind == "S_FALSE") return Expect{QelMtpStatus_Success};
        return Expect{QelMtpStatus_Error};
    };
    const std::string data = Pattern(kTextSize);
    op.check = [&, data](const Observed& r, const Observed&, const Failed*, const Expect&) {
        if (!CreatedLocalFile(r.log)) {
            // Every step before the local file's leaves an existing file as it was.
            EXPECT_TRUE(r.fileExists);
            EXPECT_EQ(r.file, op.localBefore);
            return;
        }
        ASSERT_TRUE(r.fileExists);
        // The partial file holds what the copy wrote, and the record says how much.
        ASSERT_LE(r.file.size(), data.size());
        EXPECT_EQ(r.file, data.substr(0, r.file.size()));
        EXPECT_EQ(r.record.bytes, r.file.size());
        if (r.record.code == QelMtpStatus_Success) {
            EXPECT_EQ(r.file, data);
        }
    };
    Sweep(op);
}

TEST_F(FaultSweep, UploadFile) {
    Operation op;
    op.name = "UploadFile";
    op.localFile = qeltest::TestPath("upload.bin");
    op.localBefore = Pattern(kTextSize);
    const std::u16string path = qeltest::Utf16(op.localFile);
    op.run = [&] { QelMtp_UploadFile(u"s1", u"C:\\Data\\up.bin", path.c_str()); };
    op.messages = texts::upload_file::kAll;
    op.expect = [](const Failed& f) {
        // A read or write that answers S_FALSE has still moved its bytes.
        if ((f.call == "IStream::Read" || f.call == "IPortableDeviceDataStream::Write") && f.kind == "S_FALSE")
            return Expect{QelMtpStatus_Success, false, true};
        return Expect{QelMtpStatus_Error};
    };
    auto tree = TreeCheck(ScenarioTree());
    op.check = [&, tree](const Observed& r, const Observed& baseline, const Failed* f, const Expect& e) {
        // The local file is only read; only a committed object appears on the device, an
        // unfinished one leaves nothing behind.
        EXPECT_EQ(r.file, op.localBefore);
        tree(r, baseline, f, e);
        if (!f) {
            EXPECT_NE(r.tree.find("\"up.bin\""), std::string::npos);
        }
    };
    Sweep(op);
}

TEST_F(FaultSweep, CreateFolder) {
    Operation op;
    op.name = "CreateFolder";
    op.run = [] { QelMtp_CreateFolder(u"s1", u"NewFolder"); };
    op.messages = texts::create_folder::kAll;
    op.expect = [](const Failed& f) {
        // A creation that answers S_OK without an ID: the ID is never used, so it is Success,
        // though this answer carried nothing out.
        if (f.call == "IPortableDeviceContent::CreateObjectWithPropertiesOnly" && f.kind == "null")
            return Expect{QelMtpStatus_Success, false, false};
        return Expect{QelMtpStatus_Error};
    };
    op.check = TreeCheck(ScenarioTree());
    Sweep(op);
}

TEST_F(FaultSweep, RenameObject) {
    Operation op;
    op.name = "RenameObject";
    op.run = [] { QelMtp_RenameObject(u"text", u"renamed.bin"); };
    op.messages = texts::rename_object::kAll;
    op.expect = [](const Failed& f) {
        if (f.call == "IPortableDeviceProperties::SetValues") {
            // The results set is never read, so S_OK without one is Success (nothing carried
            // out here); S_FALSE is a partial write, an Error that keeps what was written.
            if (f.kind == "null") return Expect{QelMtpStatus_Success, false, false};
            if (f.kind == "S_FALSE") return Expect{QelMtpStatus_Error, false, true};
        }
        return Expect{QelMtpStatus_Error};
    };
    op.check = TreeCheck(ScenarioTree());
    Sweep(op);
}

TEST_F(FaultSweep, RemoveObject) {
    Operation op;
    op.name = "RemoveObject";
    op.run = [] { QelMtp_RemoveObject(u"text"); };
    op.messages = texts::remove_object::kAll;
    op.expect = [](const Failed& f) {
        // A refused Add has no text of its own.
        if (f.call == "IPortableDevicePropVariantCollection::Add") return Expect{QelMtpStatus_Error, true};
        if (f.call == "IPortableDeviceContent::Delete") {
            if (f.kind == "null") return Expect{QelMtpStatus_Success, false, false};
            if (f.kind == "S_FALSE") return Expect{QelMtpStatus_Error, false, true};  // carried out
        }
        return Expect{QelMtpStatus_Error};
    };
    op.check = TreeCheck(ScenarioTree());
    Sweep(op);
}

}  // namespace
