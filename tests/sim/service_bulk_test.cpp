// The bulk property interface of the simulated service: what an operation reports, in which
// shape the device keys give it (order, batches, repeats, split sets, missing keys, the thread),
// how it ends (success, cancel, unplug, a failing callback, faults), and the dates it carries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "service_test_util.h"

namespace servicetest {
namespace {

// 1223 is 0x4C7, so the macro yields 0x800704C7. It is the status OnEnd is expected to carry after
// a Cancel made while the operation runs.
constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(1223);

// One value as text: "s:TEXT", "d:DAYS", "e:0x...", "u:N", "g:{GUID}", or "vt:N" for another kind.
std::string ValueText(const PROPVARIANT& v) {
    // Scratch space for the two branches that format with snprintf. The function reads the value
    // and frees nothing, so clearing the PROPVARIANT stays with the caller.
    char buf[64];
    switch (v.vt) {
    // A null string pointer is shown as "s:", the same text as an empty string, instead of being
    // dereferenced.
    case VT_LPWSTR: return "s:" + Utf8(v.pwszVal ? std::u16string(v.pwszVal) : std::u16string());
    // Six decimals of a day are fine enough to tell seconds apart, as one second is about
    // 0.0000116 of a day. 23:59:59 comes out as .999988.
    case VT_DATE: std::snprintf(buf, sizeof buf, "d:%.6f", v.date); return buf;
    case VT_ERROR: std::snprintf(buf, sizeof buf, "e:0x%08X", static_cast<unsigned>(v.scode)); return buf;
    case VT_UI8: return "u:" + std::to_string(v.uhVal.QuadPart);
    case VT_CLSID: {
        // The text form of a GUID with its braces is 38 characters and a terminator, so 40 is
        // enough and StringFromGUID2 does not run short.
        WCHAR text[40];
        StringFromGUID2(*v.puuid, text, 40);
        return "g:" + Utf8(text);
    }
    default: return "vt:" + std::to_string(v.vt);
    }
}

// A set as key name -> value text; the key by its pid (all keys here share one format ID).
using Set = std::map<DWORD, std::string>;

// The application's callback: counted, thread-safe, and recording what it was handed (copies,
// never the collection itself).
class Recorder final : public IPortableDevicePropertiesBulkCallback {
public:
    // Hands out the same object for the two interfaces it implements and clears the out pointer
    // before refusing any other, as COM asks. The reference is counted before the pointer is
    // passed on, so the tests that compare refs with 1 also notice a reference obtained this way
    // and not given back.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IPortableDevicePropertiesBulkCallback) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IPortableDevicePropertiesBulkCallback*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // The count is there to be measured and never deletes the object. It starts at 1 for the test
    // itself, so a reading of 1 after an operation means the service gave back what it took, and a
    // 2 means it still holds the callback.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack

    // Notes the thread so that a test can tell a device that works inside Start from one that uses
    // a thread of its own. A failing startAnswer is how a test makes the application refuse the
    // operation at its beginning.
    HRESULT STDMETHODCALLTYPE OnStart(REFGUID) override {
        std::lock_guard<std::mutex> hold(lock);
        starts++;
        thread = std::this_thread::get_id();
        return startAnswer;
    }
    // Copies the report into plain strings first, calling the service's collection without holding
    // the lock, and only then takes the lock to store it and act on it. The report is stored
    // before the cancel or the hook runs, so the report in which they happen is part of the count
    // the tests expect.
    HRESULT STDMETHODCALLTYPE OnProgress(REFGUID context, IPortableDeviceValuesCollection* results) override {
        std::vector<Set> sets;
        DWORD count = 0;
        EXPECT_EQ(results->GetCount(&count), S_OK);
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IPortableDeviceValues> values;
            EXPECT_EQ(results->GetAt(i, values.put()), S_OK);
            DWORD n = 0;
            values->GetCount(&n);
            Set set;
            for (DWORD k = 0; k < n; ++k) {
                PROPERTYKEY key{};
                PROPVARIANT v{};
                values->GetAt(k, &key, &v);
                // The map is keyed by pid alone, which tells the keys of these tests apart because
                // they share a format ID. A key from another format with the same pid would
                // overwrite the entry.
                set[key.pid] = ValueText(v);
                // GetAt filled v with memory that now belongs to this side, such as the text of a
                // string. It is freed after ValueText has made its copy.
                PropVariantClear(&v);
            }
            sets.push_back(set);
        }
        std::lock_guard<std::mutex> hold(lock);
        reports.push_back(sets);
        // This runs with the recorder's lock held, and the mutex is not recursive. Cancel, or the
        // hook on the next line, must therefore not lead to another callback on this same thread
        // before it returns, and the hook must not call WaitEnd or AllSets.
        if (cancelIn && reports.size() == 1) cancelIn->Cancel(context);
        if (duringFirst && reports.size() == 1) duringFirst();
        // failAtReport counts from 1, and the current report is already stored, so the size is at
        // least 1 here and the default of 0 never matches. With 2, the first report is accepted
        // and the second is recorded and then answered with the error.
        return reports.size() == failAtReport ? E_OUTOFMEMORY : S_OK;
    }
    // Counts its calls instead of setting a flag, so that a second OnEnd shows up as ends being 2.
    // The notification is sent under the lock: the waiter cannot get past its wait, and destroy
    // the condition variable, before notify_all has returned.
    HRESULT STDMETHODCALLTYPE OnEnd(REFGUID, HRESULT result) override {
        std::lock_guard<std::mutex> hold(lock);
        ends++;
        status = result;
        ended.notify_all();
        return S_OK;
    }

    // Waits for OnEnd (bounded, so that a missing one fails rather than hangs).
    // Then, through a counter read, until the service let go of it.
    bool WaitEnd() {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate matters as much as the notification. On a device that works inside Start,
        // OnEnd has already come when this is reached and no further notification will follow, so
        // ends being above 0 lets the wait finish at once. It also ignores spurious wake-ups.
        bool done = ended.wait_for(hold, std::chrono::seconds(10), [&] { return ends > 0; });
        // The lock has to go before the counter read, which waits for the service. After a timeout
        // the operation may still be running, and a callback stuck on this lock would keep both
        // sides waiting for each other.
        hold.unlock();
        QelMtpSim_GetCounter("objects");
        return done;
    }
    // Joins the reports in the order they came and drops the borders between them, for tests that
    // care about the sets and not about the batches. It returns a copy taken under the lock.
    std::vector<Set> AllSets() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<Set> all;
        for (const auto& r : reports) all.insert(all.end(), r.begin(), r.end());
        return all;
    }

    std::atomic<ULONG> refs{1};
    // Guards the counters, the status and the reports, which the service may write from its own
    // thread. Tests set the knobs before Start and read the plain fields after WaitEnd, when
    // nothing writes them any more.
    std::mutex lock;
    std::condition_variable ended;
    int starts = 0;
    int ends = 0;
    HRESULT status = S_OK;
    HRESULT startAnswer = S_OK;
    size_t failAtReport = 0;
    // Borrowed, not counted: the bulk object has to live until the first report. Null means no
    // cancel.
    IPortableDevicePropertiesBulk* cancelIn = nullptr;
    std::function<void()> duringFirst;  // run inside the first OnProgress
    std::thread::id thread;
    // One outer element for each OnProgress call and one inner set for each value set in it, so
    // the outer size is the number of batches received.
    std::vector<std::vector<Set>> reports;
};

// Builds the JSON of a world with one device "p", a storage "s1", a folder "dir" in it and the
// files f0, f1 and so on in that folder. File i is named "n" plus i and has size i, which lets a
// test work out the expected values from the ID. deviceKeys is pasted right after the pnpId, so it
// must be empty or start with a comma.
std::string Scenario(int files, const std::string& deviceKeys) {
    std::string objects = R"({"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "S"},
        {"id": "dir", "parent": "s1", "kind": "folder", "name": "D"})";
    // Each file brings its own leading comma. That is valid because the storage and the folder
    // come before it, so zero files also gives a well-formed list.
    for (int i = 0; i < files; ++i)
        objects += R"(, {"id": "f)" + std::to_string(i) + R"(", "parent": "dir", "name": "n)" + std::to_string(i) +
                   R"(", "size": )" + std::to_string(i) + "}";
    return R"({"devices": [{"pnpId": "p")" + deviceKeys + R"(, "objects": [)" + objects + "]}]}";
}

// The IDs as a collection, as the bulk interface takes them.
ComPtr<IPortableDevicePropVariantCollection> Ids(const std::vector<std::u16string>& ids) {
    ComPtr<IPortableDevicePropVariantCollection> c;
    EXPECT_EQ(CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPortableDevicePropVariantCollection, c.put_void()),
              S_OK);
    for (const auto& id : ids) {
        PROPVARIANT v{};
        v.vt = VT_LPWSTR;
        // The variant merely points at text owned by the caller's vector. It must not go through
        // PropVariantClear, which would try to free memory that the string owns. The const_cast is
        // needed because pwszVal is a pointer to mutable text.
        v.pwszVal = const_cast<LPWSTR>(id.c_str());
        c->Add(&v);
    }
    return c;
}

// Fixture for tests that run bulk operations on the device "p". It holds on to the content object
// because the tests get just the bulk interface back and the device should stay open for as long
// as they use it.
class BulkCrossThread : public ServiceTest {
protected:
    void TearDown() override {
        // Released by hand ahead of the base class's teardown. Left to the member's destructor,
        // the reference would last until the fixture is destroyed, which is after that teardown.
        content.reset();
        ServiceTest::TearDown();
    }
    // Opens the device and asks its properties object for the bulk interface. The properties
    // object is released on return, so the bulk object has to work without it. A test that expects
    // a refusal passes the code and gets an empty pointer. A second call replaces the content of
    // the first, as happens in the tests that loop over scenarios.
    ComPtr<IPortableDevicePropertiesBulk> Bulk(HRESULT expected = S_OK) {
        content = OpenContent(u"p");
        ComPtr<IPortableDeviceProperties> properties;
        EXPECT_EQ(content->Properties(properties.put()), S_OK);
        ComPtr<IPortableDevicePropertiesBulk> bulk;
        EXPECT_EQ(properties->QueryInterface(IID_IPortableDevicePropertiesBulk, bulk.put_void()), expected);
        return bulk;
    }
    ComPtr<IPortableDeviceKeyCollection> Keys(const std::vector<PROPERTYKEY>& keys) {
        ComPtr<IPortableDeviceKeyCollection> c;
        EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPortableDeviceKeyCollection, c.put_void()),
                  S_OK);
        for (const auto& k : keys) c->Add(k);
        return c;
    }
    // The first n IDs in the form Scenario gives its files. Nothing ties n to the loaded world, so
    // a test must pass a number its scenario covers.
    std::vector<std::u16string> FileIds(int n) {
        std::vector<std::u16string> ids;
        for (int i = 0; i < n; ++i) ids.push_back(U16("f" + std::to_string(i)));
        return ids;
    }
    // Queues and starts an operation for the names and sizes of `ids`; the context.
    GUID Run(IPortableDevicePropertiesBulk* bulk, Recorder& recorder, const std::vector<std::u16string>& ids,
             HRESULT startExpected = S_OK) {
        GUID context{};
        // Both collections are temporaries that the test releases at the end of this statement,
        // before Start. The operation has to work from whatever the service took while queueing
        // it.
        EXPECT_EQ(bulk->QueueGetValuesByObjectList(Ids(ids).get(), Keys({WPD_OBJECT_NAME, WPD_OBJECT_SIZE}).get(),
                                                   &recorder, &context),
                  S_OK);
        // On a bulkSync device the callbacks, OnEnd included, all run inside this call; otherwise
        // they may already be running on another thread when it returns. Failures met by the
        // operation itself are not seen here: the tests expect S_OK and read the result from
        // OnEnd.
        EXPECT_EQ(bulk->Start(context), startExpected);
        return context;
    }

    ComPtr<IPortableDeviceContent> content;
};

// The objects an operation reports: every object, its ID and the values asked for, whatever
// order, batches, repeats or split the device gives them in.
TEST_F(BulkCrossThread, DeviceKeysShapeTheReportsNotTheirContents) {
    // One device setting and what it may change: the number of reports, the order and the thread.
    // The contents are not part of the case because they have to be the same for all of them.
    struct Case {
        const char* keys;
        size_t reports;  // with 7 objects
        bool listingOrder;
        bool sync;
    };
    // The report counts follow from 7 objects. Batches of 3 give 3 + 3 + 1, so three reports, and
    // batches of 2 give four. With repeats the three batches come twice, which makes six. Split in
    // two, the 7 objects give 14 partial sets, and in fours that is four reports. A batch larger
    // than the list, like 5000, gives one.
    const Case cases[] = {
        {"", 1, true, false},
        {R"(, "bulkBatch": 3)", 3, true, false},
        {R"(, "bulkBatch": 1, "bulkOrder": "reversed")", 7, false, false},
        {R"(, "bulkBatch": 2, "bulkOrder": "shuffled")", 4, false, false},
        {R"(, "bulkBatch": 3, "bulkRepeats": true)", 6, true, false},
        {R"(, "bulkBatch": 4, "bulkSplit": true)", 4, true, false},
        {R"(, "bulkBatch": 5000, "bulkSync": true)", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        qeltest::LoadScenario(Scenario(7, c.keys));
        auto bulk = Bulk();
        Recorder recorder;
        Run(bulk.get(), recorder, FileIds(7));
        ASSERT_TRUE(recorder.WaitEnd());
        EXPECT_EQ(recorder.status, S_OK);
        EXPECT_EQ(recorder.starts, 1);
        EXPECT_EQ(recorder.reports.size(), c.reports);
        // OnStart noted its thread. It equals this one exactly when the device ran the operation
        // inside Start.
        EXPECT_EQ(recorder.thread == std::this_thread::get_id(), c.sync);
        // The union of the sets of each ID is exactly its values.
        std::map<std::string, Set> merged;
        std::vector<std::string> firstSeen;
        for (const Set& set : recorder.AllSets()) {
            ASSERT_TRUE(set.count(2)) << "every set carries WPD_OBJECT_ID";
            const std::string& id = set.at(2);
            if (!merged.count(id)) firstSeen.push_back(id);
            // insert leaves a key that is already there alone, so a repeated set adds nothing and
            // the second half of a split set adds the keys still missing. After the loop each ID
            // has its full set, however many pieces it came in.
            merged[id].insert(set.begin(), set.end());
        }
        ASSERT_EQ(merged.size(), 7u);
        for (int i = 0; i < 7; ++i) {
            const Set& set = merged["s:f" + std::to_string(i)];
            EXPECT_EQ(set.at(WPD_OBJECT_NAME.pid), "s:n" + std::to_string(i));
            EXPECT_EQ(set.at(WPD_OBJECT_SIZE.pid), "u:" + std::to_string(i));
        }
        // Looks at the two ends of the order in which IDs first appeared. Listing order must begin
        // with f0 and end with f6; a reversed device begins with f6, and a shuffled one must
        // differ at one end at least.
        EXPECT_EQ(firstSeen.front() == "s:f0" && firstSeen.back() == "s:f6", c.listingOrder);
        EXPECT_EQ(recorder.refs.load(), 1u) << "the service released the callback";
    }
}

// A key the object lacks: a VT_ERROR entry, or left out on a device that omits it; an object the
// device cannot read is not reported at all.
TEST_F(BulkCrossThread, MissingKeysAndUnknownObjects) {
    for (bool omits : {false, true}) {
        qeltest::LoadScenario(Scenario(1, omits ? R"(, "bulkOmitsMissing": true)" : ""));
        auto bulk = Bulk();
        Recorder recorder;
        // Three kinds of object in one request: a folder that has a name but no size, an ID that
        // is not in the scenario, and a complete file. The unknown one stands in the middle to
        // show that the operation carries on after it.
        Run(bulk.get(), recorder, {u"dir", u"gone", u"f0"});
        ASSERT_TRUE(recorder.WaitEnd());
        EXPECT_EQ(recorder.status, S_OK);
        auto sets = recorder.AllSets();
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[0].at(2), "s:dir");
        EXPECT_EQ(sets[0].at(WPD_OBJECT_NAME.pid), "s:D");
        // The default device keeps the key and gives it the error 0x80070490, which is
        // ERROR_NOT_FOUND as an HRESULT. The omitting device drops the key, so a reader has to
        // treat an absent key and an error entry alike.
        if (omits) EXPECT_EQ(sets[0].count(WPD_OBJECT_SIZE.pid), 0u);
        else EXPECT_EQ(sets[0].at(WPD_OBJECT_SIZE.pid), "e:0x80070490");
        EXPECT_EQ(sets[1].at(2), "s:f0");
    }
}

// How an operation ends: its result through OnEnd, and nothing after it.
TEST_F(BulkCrossThread, EndingsReachOnEnd) {
    struct Case {
        const char* name;
        // Runs after the recorder and the bulk object exist and before anything is queued. It can
        // therefore set the recorder's knobs or plant a fault, and planted faults count from the
        // operation's first call.
        std::function<void(Recorder&, IPortableDevicePropertiesBulk*)> arrange;
        HRESULT status;
        size_t reports;
        int starts;
    };
    // The two OnStart cases differ in who fails. When the callback refuses, it has been called and
    // starts is 1; when the fault is planted on the service's side, the callback is not reached
    // and starts is 0. In the same way a fault on the third OnProgress leaves two reports
    // recorded. For the unplug, the queue call, Start and one report are three counted calls, so
    // the fourth leaves a single report.
    const Case cases[] = {
        {"cancel from OnProgress", [](Recorder& r, IPortableDevicePropertiesBulk* b) { r.cancelIn = b; }, kCancelled, 1, 1},
        {"OnProgress fails", [](Recorder& r, IPortableDevicePropertiesBulk*) { r.failAtReport = 2; }, E_OUTOFMEMORY, 2, 1},
        {"OnStart fails", [](Recorder& r, IPortableDevicePropertiesBulk*) { r.startAnswer = E_FAIL; }, E_FAIL, 0, 1},
        {"unplug after two reports",
         [](Recorder&, IPortableDevicePropertiesBulk*) { ASSERT_EQ(QelMtpSim_Unplug("p", 4), 0); },
         E_WPD_DEVICE_NOT_OPEN, 1, 1},
        {"device fails a report",
         [](Recorder&, IPortableDevicePropertiesBulk*) {
             qeltest::AddFault("IPortableDevicePropertiesBulkCallback::OnProgress", 3, "0x8007001F");
         },
         HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), 2, 1},
        {"device fails at the start",
         [](Recorder&, IPortableDevicePropertiesBulk*) {
             qeltest::AddFault("IPortableDevicePropertiesBulkCallback::OnStart", 1, "fail");
         },
         E_FAIL, 0, 0},
    };
    for (bool sync : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sync ? " (sync)" : ""));
            // With a batch of 1 the five files make five reports, so the position of a failure can
            // be read straight from the number of reports that arrived.
            qeltest::LoadScenario(Scenario(5, sync ? R"(, "bulkBatch": 1, "bulkSync": true)" : R"(, "bulkBatch": 1)"));
            auto bulk = Bulk();
            Recorder recorder;
            c.arrange(recorder, bulk.get());
            // The unplug counts the queue, Start, then the reports.
            Run(bulk.get(), recorder, FileIds(5));
            ASSERT_TRUE(recorder.WaitEnd());
            EXPECT_EQ(recorder.status, c.status);
            EXPECT_EQ(recorder.reports.size(), c.reports);
            EXPECT_EQ(recorder.starts, c.starts);
            // Checked after WaitEnd, whose counter read has let the operation finish, so a second
            // OnEnd would have been counted by now.
            EXPECT_EQ(recorder.ends, 1);
            EXPECT_EQ(recorder.refs.load(), 1u);
            // Run after each case whether or not it pulled the device, which is why the answer is
            // not looked at.
            QelMtpSim_Replug("p");
        }
    }
}

// What a caller does while its operation runs, from inside the callback: the world is replaced,
// the device closed, or the bulk object released; the operation ends all the same, once.
TEST_F(BulkCrossThread, TheWorldChangingUnderAnOperation) {
    struct Case {
        const char* name;
        HRESULT status;
        size_t reports;
    };
    // With four files and a batch of 1, a change made inside the first report leaves three still
    // to come. Replacing the world stops them, hence one report and a closed device as the result.
    // Dropping the bulk object does not, hence all four and success.
    const Case cases[] = {
        {"reset", E_WPD_DEVICE_NOT_OPEN, 1},
        {"new scenario", E_WPD_DEVICE_NOT_OPEN, 1},
        {"bulk object released", S_OK, 4},
    };
    for (bool sync : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sync ? " (sync)" : ""));
            qeltest::LoadScenario(Scenario(4, sync ? R"(, "bulkBatch": 1, "bulkSync": true)" : R"(, "bulkBatch": 1)"));
            auto bulk = Bulk();
            Recorder recorder;
            // This hook runs on the thread that delivers the report, from within the operation it
            // disturbs. A reset or a new scenario called here cannot wait for that operation to
            // finish, since it would be waiting for its own caller.
            recorder.duringFirst = [&] {
                if (std::string(c.name) == "reset") { EXPECT_EQ(QelMtpSim_Reset(), 0); }
                if (std::string(c.name) == "new scenario") qeltest::LoadScenario(Scenario(1, ""));
                // On the sync device this happens while Start of the same object is still on the
                // stack, so the service has to keep what it needs beyond the caller's last
                // reference.
                if (std::string(c.name) == "bulk object released") bulk.reset();  // its last reference
            };
            Run(bulk.get(), recorder, FileIds(4));
            ASSERT_TRUE(recorder.WaitEnd());
            EXPECT_EQ(recorder.status, c.status);
            EXPECT_EQ(recorder.reports.size(), c.reports);
            EXPECT_EQ(recorder.ends, 1);
            EXPECT_EQ(recorder.refs.load(), 1u);
        }
    }
}

// Walks through the answers that need no finished operation: missing arguments, unknown contexts,
// the unsupported queue methods, and what becomes of a context after it is cancelled or started.
TEST_F(BulkCrossThread, QueueStartAndCancelAnswers) {
    qeltest::LoadScenario(Scenario(2, ""));
    auto bulk = Bulk();
    Recorder recorder;
    GUID context{};
    auto ids = Ids(FileIds(2));
    auto keys = Keys({WPD_OBJECT_NAME});
    EXPECT_EQ(bulk->QueueGetValuesByObjectList(nullptr, keys.get(), &recorder, &context), E_POINTER);
    EXPECT_EQ(bulk->QueueGetValuesByObjectList(ids.get(), keys.get(), nullptr, &context), E_POINTER);
    EXPECT_EQ(bulk->QueueGetValuesByObjectList(ids.get(), keys.get(), &recorder, nullptr), E_POINTER);
    // No operation has been queued yet, so the null GUID names none. Start and Cancel treat an
    // unknown context as a bad argument.
    EXPECT_EQ(bulk->Start(GUID_NULL), E_INVALIDARG);
    EXPECT_EQ(bulk->Cancel(GUID_NULL), E_INVALIDARG);
    EXPECT_EQ(bulk->QueueGetValuesByObjectFormat(WPD_OBJECT_FORMAT_TEXT, u"dir", 1, keys.get(), &recorder, &context),
              E_NOTIMPL);
    EXPECT_EQ(bulk->QueueSetValuesByObjectList(nullptr, &recorder, &context), E_NOTIMPL);
    // Cancelled before its start: dropped, no call of the callback, the callback released.
    ASSERT_EQ(bulk->QueueGetValuesByObjectList(ids.get(), keys.get(), &recorder, &context), S_OK);
    // One reference for the test and one that the service took when queueing. The drop back to 1
    // after Cancel shows that the queued operation is gone, and the refused Start after it shows
    // that its context went too.
    EXPECT_EQ(recorder.refs.load(), 2u);
    EXPECT_EQ(bulk->Cancel(context), S_OK);
    EXPECT_EQ(recorder.refs.load(), 1u);
    EXPECT_EQ(bulk->Start(context), E_INVALIDARG);
    // Started twice.
    context = Run(bulk.get(), recorder, FileIds(2));
    // The operation may be running or may have ended by now, as it works on another thread. The
    // same answer is expected either way, so a started context must stay known after its end
    // instead of becoming an invalid argument.
    EXPECT_EQ(bulk->Start(context), HRESULT_FROM_WIN32(ERROR_INVALID_OPERATION));
    ASSERT_TRUE(recorder.WaitEnd());
    EXPECT_EQ(recorder.starts, 1);
    // An ID that is no text.
    ComPtr<IPortableDevicePropVariantCollection> numbers;
    CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IPortableDevicePropVariantCollection, numbers.put_void());
    PROPVARIANT n{};
    // A number where an object ID is expected. The list is refused when it is queued, so a caller
    // hears of it there and not through the callback.
    n.vt = VT_UI4;
    numbers->Add(&n);
    EXPECT_EQ(bulk->QueueGetValuesByObjectList(numbers.get(), keys.get(), &recorder, &context), E_INVALIDARG);
}

TEST_F(BulkCrossThread, DeviceWithoutBulkAnswersNoInterface) {
    qeltest::LoadScenario(Scenario(1, R"(, "bulk": false)"));
    // The refusal comes from QueryInterface, which is the place where a caller finds out that a
    // device has no bulk support and must read the values another way.
    auto bulk = Bulk(E_NOINTERFACE);
    EXPECT_FALSE(bulk);
}

// The log shows the queue, the start, the service's calls of the callback with what it hands
// over, and the calls the callback makes as a caller's calls.
TEST_F(BulkCrossThread, CallLogShowsTheCallbacksCalls) {
    qeltest::LoadScenario(Scenario(1, ""));
    auto bulk = Bulk();
    Recorder recorder;
    // Drops the entries made while opening the device, so the searches below find the calls of
    // this one operation.
    QelMtpSim_ClearCallLog();
    Run(bulk.get(), recorder, FileIds(1));
    ASSERT_TRUE(recorder.WaitEnd());
    QelMtpSim_GetCounter("objects");  // waits for the operation's end
    const std::string log = qeltest::CallLog();
    // The names are searched with their quotes, so the interface name cannot match inside the
    // longer callback name. find gives the first occurrence, which is the one whose order matters.
    const size_t queue = log.find("\"IPortableDevicePropertiesBulk::QueueGetValuesByObjectList\"");
    const size_t start = log.find("\"IPortableDevicePropertiesBulk::Start\"");
    const size_t onStart = log.find("\"IPortableDevicePropertiesBulkCallback::OnStart\"");
    const size_t onProgress = log.find("\"IPortableDevicePropertiesBulkCallback::OnProgress\"");
    const size_t getCount = log.find("\"IPortableDeviceValuesCollection::GetCount\"");
    const size_t onEnd = log.find("\"IPortableDevicePropertiesBulkCallback::OnEnd\"");
    ASSERT_NE(queue, std::string::npos);
    // The positions must rise along the chain. A call missing from the middle gives npos, the
    // largest size_t, and then fails as the left side of the next comparison. GetCount is the
    // recorder's own call and has to fall between OnProgress and OnEnd.
    EXPECT_LT(queue, start);
    EXPECT_LT(start, onStart);
    EXPECT_LT(onStart, onProgress);
    EXPECT_LT(onProgress, getCount);
    EXPECT_LT(getCount, onEnd);
    EXPECT_NE(log.find(R"("results":[[{"key":"WPD_OBJECT_ID","vt":"VT_LPWSTR","value":"f0"})"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("status":"0x00000000")"), std::string::npos);
    EXPECT_NE(log.find("\"IPortableDeviceValues::Release\""), std::string::npos) << "the callback's own release";
}

// Every method of the interface takes a fault by its name.
TEST_F(BulkCrossThread, FaultsOnTheMethods) {
    qeltest::LoadScenario(Scenario(1, ""));
    auto bulk = Bulk();
    Recorder recorder;
    GUID context{};
    auto ids = Ids(FileIds(1));
    auto keys = Keys({WPD_OBJECT_NAME});
    // The number 1 means the next call of that name, and the fault is used up by it: the same
    // queue call fails here and succeeds three lines later.
    qeltest::AddFault("IPortableDevicePropertiesBulk::QueueGetValuesByObjectList", 1, "0x80070005");
    EXPECT_EQ(bulk->QueueGetValuesByObjectList(ids.get(), keys.get(), &recorder, &context), E_ACCESSDENIED);
    // A failed queue call must not hold on to the callback, or the recorder would be left with a
    // reference nobody gives back.
    EXPECT_EQ(recorder.refs.load(), 1u);
    ASSERT_EQ(bulk->QueueGetValuesByObjectList(ids.get(), keys.get(), &recorder, &context), S_OK);
    qeltest::AddFault("IPortableDevicePropertiesBulk::Start", 1, "fail");
    EXPECT_EQ(bulk->Start(context), E_FAIL);
    qeltest::AddFault("IPortableDevicePropertiesBulk::Cancel", 1, "0x8007001F");
    EXPECT_EQ(bulk->Cancel(context), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    // Succeeds because the failed Start and the failed Cancel before it left the context queued. A
    // context that had been dropped would answer E_INVALIDARG, as the test of the queue answers
    // shows.
    EXPECT_EQ(bulk->Cancel(context), S_OK);
    EXPECT_EQ(QelMtpSim_AddFault("IPortableDevicePropertiesBulkCallback::OnEnd", 1, "fail"), -1) << "OnEnd always comes";
    // The interface itself, through QueryInterface.
    ComPtr<IPortableDeviceProperties> properties;
    ASSERT_EQ(content->Properties(properties.put()), S_OK);
    // 0x80004002 is E_NOINTERFACE, so a device that does support bulk reads can be made to look
    // like one that does not.
    qeltest::AddFault("IPortableDeviceProperties::QueryInterface", 1, "0x80004002");
    ComPtr<IPortableDevicePropertiesBulk> again;
    EXPECT_EQ(properties->QueryInterface(IID_IPortableDevicePropertiesBulk, again.put_void()), E_NOINTERFACE);
}

// ---- dates

TEST_F(BulkCrossThread, ScenarioDatesAreVtDates) {
    struct Case {
        const char* json;
        const char* value;
    };
    // A VT_DATE counts days from 1899-12-30, with the time as a fraction: noon on 1900-01-01 is
    // 2.5. Before day zero the whole part is negative but the fraction still counts forward within
    // the day, so noon on 1899-12-29 is -1.5 and not -0.5. A plain number passes through as it is,
    // and the text form yields a string value, for devices that give their dates as text.
    const Case cases[] = {
        {R"("1899-12-30T00:00:00")", "d:0.000000"},
        {R"("1900-01-01T12:00:00")", "d:2.500000"},
        {R"("2024-02-29T06:00:00")", "d:45351.250000"},
        {R"("1899-12-29T12:00:00")", "d:-1.500000"},
        {R"("0050-06-01T00:00:00")", "d:-675545.000000"},
        {R"("9999-12-31T23:59:59")", "d:2958465.999988"},
        {R"(45000.75)", "d:45000.750000"},
        {R"("NaN")", "d:nan"},
        {R"("-Infinity")", "d:-inf"},
        {R"({"text": "yesterday"})", "s:yesterday"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        qeltest::LoadScenario(std::string(R"({"devices": [{"pnpId": "p", "objects": [{"id": "f", "parent": "DEVICE", )") +
                              R"("dateModified": )" + c.json + R"(, "dateCreated": "2001-02-03T04:05:06"}]}]})");
        auto content = OpenContent(u"p");
        ComPtr<IPortableDeviceValues> values;
        ASSERT_EQ(GetValues(content.get(), u"f", {WPD_OBJECT_DATE_MODIFIED, WPD_OBJECT_DATE_CREATED, WPD_OBJECT_ID},
                            &values),
                  S_OK);
        PROPVARIANT v{};
        ASSERT_EQ(values->GetValue(WPD_OBJECT_DATE_MODIFIED, &v), S_OK);
        EXPECT_EQ(ValueText(v), c.value);
        PropVariantClear(&v);
        ASSERT_EQ(values->GetValue(WPD_OBJECT_DATE_CREATED, &v), S_OK);
        // The same creation date in every case, so a modified date that is odd or no number must
        // leave its neighbour untouched. 04:05:06 is 14706 seconds, and 14706 / 86400 is 0.170208.
        EXPECT_EQ(ValueText(v), "d:36925.170208");
        PropVariantClear(&v);
        EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_ID), u"f");
    }
    // An object without dates lacks them, as it lacks any property.
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "p", "objects": [{"id": "f", "parent": "DEVICE"}]}]})");
    auto content = OpenContent(u"p");
    ComPtr<IPortableDeviceValues> values;
    // S_FALSE says the call worked but at least one requested key could not be given.
    EXPECT_EQ(GetValues(content.get(), u"f", {WPD_OBJECT_DATE_MODIFIED}, &values), S_FALSE);
}

TEST_F(BulkCrossThread, ScenarioRefusesWhatIsNoDate) {
    // Each entry breaks a single rule: a day the month lacks, a leap day in a common year, month
    // 13, hour 24, a space in place of the T, year zero, a month of one digit, a boolean, and an
    // object without the "text" key.
    const char* const refused[] = {
        R"("2024-02-30T00:00:00")", R"("2023-02-29T00:00:00")", R"("2024-13-01T00:00:00")",
        R"("2024-01-01T24:00:00")", R"("2024-01-01 00:00:00")", R"("0000-01-01T00:00:00")",
        R"("2024-1-01T00:00:00")",  R"(true)",                  R"({"txt": "x"})",
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        std::string text = std::string(R"({"devices": [{"pnpId": "p", "objects": [{"id": "f", "parent": "DEVICE", )") +
                           R"("dateCreated": )" + json + "}]}]}";
        EXPECT_EQ(QelMtpSim_LoadScenario(text.c_str()), -1);
        // The message has to name the path of the bad value, so that the author of a long scenario
        // can find it.
        EXPECT_NE(std::string(QelMtpSim_LastError()).find("devices[0].objects[0].dateCreated"), std::string::npos)
            << QelMtpSim_LastError();
    }
    // These switches take true or false, and a 1 is not accepted in their place. The two lines
    // after the loop cover a batch of zero, which could never deliver anything, and an order name
    // that is not known.
    for (const char* key : {"bulk", "bulkRepeats", "bulkSplit", "bulkSync", "bulkOmitsMissing"}) {
        std::string text = std::string(R"({"devices": [{"pnpId": "p", ")") + key + R"(": 1}]})";
        EXPECT_EQ(QelMtpSim_LoadScenario(text.c_str()), -1) << key;
    }
    EXPECT_EQ(QelMtpSim_LoadScenario(R"({"devices": [{"pnpId": "p", "bulkBatch": 0}]})"), -1);
    EXPECT_EQ(QelMtpSim_LoadScenario(R"({"devices": [{"pnpId": "p", "bulkOrder": "random"}]})"), -1);
}

// The folder-backed device: the file's modification time, and its birth time where the file
// system keeps one, as local time of the zone TZ names (daylight saving included).
TEST_F(BulkCrossThread, FolderDeviceDatesAreLocalTimes) {
    // The process ID in the name keeps test processes that run at the same time from sharing, and
    // removing, one another's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qelsim-dates-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the folder is attached.
    std::ofstream(dir / "a.txt") << "x";
    const char* oldTz = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv. The
    // pointer itself is kept just to tell an unset TZ from an empty one when it is restored.
    const std::string savedTz = oldTz ? oldTz : "";
    struct Case {
        const char* tz;
        time_t utc;
        // 12:00 UTC on day 44378 is 14:00 in the summer zone two hours ahead, and 14 / 24 is
        // .583333. In winter the same zone is one hour ahead, 13:00, which is .541667. Five hours
        // behind gives 07:00, which is .291667.
        const char* local;  // as days
    };
    // 2021-07-01 12:00:00 UTC and 2021-01-15 12:00:00 UTC.
    const Case cases[] = {
        {"UTC0", 1625140800, "d:44378.500000"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1625140800, "d:44378.583333"},  // summer: UTC+2
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1610712000, "d:44211.541667"},  // winter: UTC+1
        {"EST5EDT,M3.2.0,M11.1.0", 1610712000, "d:44211.291667"},
    };
    // Attached once, before the loop. The file's time and the zone then change under an open
    // device, so each read has to look at both afresh for the later cases to pass.
    ASSERT_EQ(QelMtpSim_AttachFolder("folder", "Folder", dir.c_str()), 0);
    auto content = OpenContent(u"folder");
    auto storage = Children(content.get(), u"DEVICE");
    ASSERT_EQ(storage.size(), 1u);
    auto files = Children(content.get(), storage[0]);
    ASSERT_EQ(files.size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        // The first element is the access time and the second the modification time. utimensat
        // cannot set a birth time, which is why the creation date is checked below by its kind and
        // not by its value.
        struct timespec times[2] = {{c.utc, 0}, {c.utc, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.txt").c_str(), times, 0), 0);
        ::setenv("TZ", c.tz, 1);
        ComPtr<IPortableDeviceValues> values;
        HRESULT hr = GetValues(content.get(), files[0], {WPD_OBJECT_DATE_MODIFIED, WPD_OBJECT_DATE_CREATED}, &values);
        // S_FALSE is expected on a file system that keeps no birth time. The modification date
        // must be there in both cases.
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
        PROPVARIANT v{};
        ASSERT_EQ(values->GetValue(WPD_OBJECT_DATE_MODIFIED, &v), S_OK);
        EXPECT_EQ(ValueText(v), c.local);
        PropVariantClear(&v);
        // The birth time where there is one (S_OK), else the key's VT_ERROR entry.
        ASSERT_EQ(values->GetValue(WPD_OBJECT_DATE_CREATED, &v), S_OK);
        EXPECT_EQ(v.vt, hr == S_OK ? VT_DATE : VT_ERROR);
        PropVariantClear(&v);
    }
    if (oldTz) ::setenv("TZ", savedTz.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    // The device's content is let go before the folder behind it is deleted.
    content.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace servicetest

namespace servicetest {
namespace {

// A callback that runs a test's steps on each results collection it is handed.
class Probe final : public IPortableDevicePropertiesBulkCallback {
public:
    explicit Probe(std::function<void(IPortableDeviceValuesCollection*)> onProgress) : onProgress_(std::move(onProgress)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed numbers are enough here because the probe lives on the test's stack and this test does
    // not measure references. Recorder is the one to use where the count matters.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnStart(REFGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProgress(REFGUID, IPortableDeviceValuesCollection* results) override {
        onProgress_(results);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEnd(REFGUID, HRESULT status) override {
        ended = status;
        return S_OK;
    }
    // Holds a value the test does not expect from OnEnd, so a status still equal to it means that
    // OnEnd was not called. The constant may be declared below its use because member initializers
    // see the whole class.
    HRESULT ended = E_PENDING_NONE;
    static constexpr HRESULT E_PENDING_NONE = static_cast<HRESULT>(0x8000000Au);

private:
    std::function<void(IPortableDeviceValuesCollection*)> onProgress_;
};

using BulkResults = ServiceTest;

// The results collection a report hands over: its methods, their answers, its log entries, and
// a reference that the callback keeps outliving the report.
TEST_F(BulkResults, CollectionMethodsAnswerAsDocumented) {
    // The sync device runs the probe on the test's own thread inside Start, so the steps in the
    // lambda can use local variables without a lock and their effects are visible once Start
    // returns.
    qeltest::LoadScenario(Scenario(2, R"(, "bulkSync": true)"));
    auto content = OpenContent(u"p");
    ComPtr<IPortableDeviceProperties> properties;
    ASSERT_EQ(content->Properties(properties.put()), S_OK);
    ComPtr<IPortableDevicePropertiesBulk> bulk;
    ASSERT_EQ(properties->QueryInterface(IID_IPortableDevicePropertiesBulk, bulk.put_void()), S_OK);
    ComPtr<IPortableDeviceValuesCollection> kept;
    Probe probe([&](IPortableDeviceValuesCollection* results) {
        DWORD count = 0;
        EXPECT_EQ(results->GetCount(&count), S_OK);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(results->GetCount(nullptr), E_POINTER);
        ComPtr<IPortableDeviceValues> first;
        EXPECT_EQ(results->GetAt(0, nullptr), E_POINTER);
        EXPECT_EQ(results->GetAt(2, first.put()), E_INVALIDARG);
        EXPECT_EQ(results->GetAt(0, first.put()), S_OK);
        EXPECT_EQ(StringValue(first.get(), WPD_OBJECT_ID), u"f0");
        EXPECT_EQ(results->Add(nullptr), E_POINTER);
        // The collection goes from f0, f1 to f0, f1, f0, so the last valid index is 2 and
        // RemoveAt(3) is refused. Removing index 0 leaves f1, f0 and a count of 2 again.
        EXPECT_EQ(results->Add(first.get()), S_OK);
        EXPECT_EQ(results->RemoveAt(3), E_INVALIDARG);
        EXPECT_EQ(results->RemoveAt(0), S_OK);
        EXPECT_EQ(results->GetCount(&count), S_OK);
        EXPECT_EQ(count, 2u);
        // Makes the next GetAt report success and yet hand over no object, an answer a careful
        // caller has to survive. The count fault below is of the same kind: success with a 7 that
        // does not match the two sets present.
        qeltest::AddFault("IPortableDeviceValuesCollection::GetAt", 1, "null");
        ComPtr<IPortableDeviceValues> none;
        EXPECT_EQ(results->GetAt(0, none.put()), S_OK);
        EXPECT_FALSE(none);
        qeltest::AddFault("IPortableDeviceValuesCollection::GetCount", 1, "count:7");
        EXPECT_EQ(results->GetCount(&count), S_OK);
        EXPECT_EQ(count, 7u);
        // attach takes the pointer over without counting it, so the AddRef after it supplies the
        // reference that kept will give back. Without it, the release by kept would take away one
        // that belongs to the service.
        kept.attach(results);
        results->AddRef();  // kept past the report, as a caller may
    });
    GUID context{};
    // A null key collection is accepted, unlike a null ID list or callback: the caller names no
    // particular keys.
    ASSERT_EQ(bulk->QueueGetValuesByObjectList(Ids({u"f0", u"f1"}).get(), nullptr, &probe, &context), S_OK);
    ASSERT_EQ(bulk->Start(context), S_OK);
    EXPECT_EQ(probe.ended, S_OK) << "inside Start on a bulkSync device";
    ASSERT_TRUE(kept);
    // The refused RemoveAt(3) is logged like the successful one, hence two calls for one removal.
    ASSERT_EQ(qeltest::CountCalls("IPortableDeviceValuesCollection::RemoveAt"), 2u);
    ASSERT_EQ(qeltest::CountCalls("IPortableDevicePropertiesBulkCallback::OnProgress"), 1u);
    // What was kept with a reference still works; the clear releases its sets.
    DWORD count = 0;
    EXPECT_EQ(kept->GetCount(&count), S_OK);
    // The two sets left by the steps in the callback, and not 7: the planted count lasted for one
    // call and did not touch the collection.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(kept->Clear(), S_OK);
    EXPECT_EQ(kept->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // A new world detaches it, and the bulk object with it.
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    // The pointers stay valid to call after the reset, and the calls answer that the device is not
    // open. A caller who kept them gets an error instead of old data.
    EXPECT_EQ(kept->GetCount(&count), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(bulk->Start(context), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(bulk->Cancel(context), E_WPD_DEVICE_NOT_OPEN);
}

// The collection's own class, as on the platform: an empty collection that takes any value set.
TEST_F(BulkResults, ValuesCollectionClassMakesAnEmptyOne) {
    ComPtr<IPortableDeviceValuesCollection> sets;
    ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceValuesCollection, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPortableDeviceValuesCollection, sets.put_void()),
              S_OK);
    // Starts at a value other than zero, so the zero checked below must have been written by
    // GetCount.
    DWORD count = 9;
    EXPECT_EQ(sets->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    auto values = NewValues();
    values->SetStringValue(WPD_OBJECT_ID, u"x");
    EXPECT_EQ(sets->Add(values.get()), S_OK);
    EXPECT_EQ(sets->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<IPortableDeviceValues> wrong;
    EXPECT_EQ(sets->QueryInterface(IID_IPortableDeviceValues, wrong.put_void()), E_NOINTERFACE);
    // Creation can be made to report success without an object too, so a caller has to check the
    // pointer as well as the result.
    qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceValuesCollection", 1, "null");
    ComPtr<IPortableDeviceValuesCollection> none;
    EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceValuesCollection, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPortableDeviceValuesCollection, none.put_void()),
              S_OK);
    EXPECT_FALSE(none);
    EXPECT_NE(qeltest::CallLog().find(R"("values":[{"key":"WPD_OBJECT_ID","vt":"VT_LPWSTR","value":"x"}])"), std::string::npos)
        << "Add logs the set by its contents";
}

}  // namespace
}  // namespace servicetest
