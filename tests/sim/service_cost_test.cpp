// The cost model: which calls are round trips, which move data at the bandwidth, which stay on
// the computer; the costs of scenario devices, of the world and of folder-backed devices; and
// what a reset does to them. Charged time is compared, never waited for.
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "service_test_util.h"

namespace servicetest {
namespace {

// Measures what portable-device calls are charged by reading two running counters of the
// simulator, round trips and microseconds, before and after a step. The fixture holds the content
// and properties interfaces that the steps share and turns counter readings into differences. Each
// test first sets costs, through the scenario text or the control API, then opens a device, runs
// steps and compares charges exactly. Nothing else may call a device between the two readings,
// because its charge would be counted in the step.
struct Charge {
    int64_t roundTrips;
    int64_t microseconds;
};

Charge Charged() { return {QelMtpSim_GetCounter("roundTrips"), QelMtpSim_GetCounter("deviceMicroseconds")}; }

class CostTest : public ServiceTest {
protected:
    // Both pointers are released before the base class tears down. Left to the destructor, they
    // would still hold their objects while the base TearDown runs, as gtest destroys the fixture
    // only afterwards.
    void TearDown() override {
        content.reset();
        properties.reset();
        ServiceTest::TearDown();
    }
    // An ASSERT that fails in here returns from Open alone; the calling test goes on.
    void Open(const std::u16string& pnpId = u"p") {
        content = OpenContent(pnpId);
        ASSERT_EQ(content->Properties(properties.put()), S_OK);
    }
    // The charge of one step, as a difference of the counters.
    Charge Of(const std::function<void()>& step) {
        // The counters keep growing through a test, so only a difference isolates one step. An
        // ASSERT failing inside the step leaves just the lambda, and the second reading is still
        // taken.
        const Charge before = Charged();
        step();
        const Charge after = Charged();
        return {after.roundTrips - before.roundTrips, after.microseconds - before.microseconds};
    }

    // Filled either by Open or directly by a test's own steps, as the first test does to measure
    // those two calls.
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IPortableDeviceProperties> properties;
};

// The table below depends on these objects: f1 supplies exactly 3000 bytes to read, s1 has two
// children to enumerate, and f2 is renamed and then deleted.
constexpr const char* kScenario = R"({"devices": [{"pnpId": "p", "objects": [
    {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "S"},
    {"id": "f1", "parent": "s1", "name": "f1", "data": {"pattern": 3000}},
    {"id": "f2", "parent": "s1", "name": "f2", "data": {"text": "x"}}]}]})";

// At 500 us per round trip and 1,000,000 bytes per second (1 us per byte).
TEST_F(CostTest, EachCallCostsWhatTheTableSays) {
    qeltest::LoadScenario(kScenario);
    // Set after loading, so it has to reach a device that already exists; the scenario itself
    // names no cost.
    ASSERT_EQ(QelMtpSim_SetDeviceCost(500, 1000000, 0), 0);
    ComPtr<IPortableDevice> device = NewDevice();
    EXPECT_EQ(Of([&] { ASSERT_EQ(OpenOn(device.get(), u"p"), S_OK); }).roundTrips, 1);
    struct Case {
        const char* name;
        std::function<void()> step;
        int64_t roundTrips;
        int64_t microseconds;
    };
    // The steps capture these by reference and pass interfaces on to later rows, so they are
    // declared outside the table.
    ComPtr<IEnumPortableDeviceObjectIDs> ids;
    ComPtr<IPortableDeviceResources> resources;
    ComPtr<IStream> stream;
    ComPtr<IStream> upload;
    // Row order matters: Content fills the pointer that Transfer uses, GetStream the one that is
    // read, and the upload is created, written and then committed. Reads share one position: the
    // first takes 1000 bytes (500 + 1000 = 1500 us), the second asks for 4000 but gets the 2000
    // left (500 + 2000 = 2500 us). The delete still names f2, because a rename changes the name
    // and not the ID.
    const Case cases[] = {
        {"Content", [&] { ASSERT_EQ(device->Content(content.put()), S_OK); }, 0, 0},
        {"Properties", [&] { ASSERT_EQ(content->Properties(properties.put()), S_OK); }, 0, 0},
        {"Transfer", [&] { ASSERT_EQ(content->Transfer(resources.put()), S_OK); }, 0, 0},
        {"EnumObjects", [&] { ASSERT_EQ(content->EnumObjects(0, u"s1", nullptr, ids.put()), S_OK); }, 0, 0},
        {"Next",
         [&] {
             // Asks for four IDs where s1 has two, and the short answer still costs a single round
             // trip. The caller owns the returned strings and must free them.
             LPWSTR got[4] = {};
             ULONG fetched = 0;
             ids->Next(4, got, &fetched);
             for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(got[i]);
         },
         1, 500},
        {"Skip and Reset", [&] { ids->Reset(); }, 0, 0},
        {"GetValues", [&] { ComPtr<IPortableDeviceValues> v; GetValues(content.get(), u"f1", {WPD_OBJECT_NAME}, &v); }, 1, 500},
        {"GetStream",
         [&] {
             DWORD optimal = 0;
             ASSERT_EQ(resources->GetStream(u"f1", WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, stream.put()), S_OK);
         },
         1, 500},
        {"Read 1000 bytes", [&] { char b[1000]; ULONG r = 0; stream->Read(b, sizeof b, &r); }, 1, 1500},
        {"Read past the end", [&] { char b[4000]; ULONG r = 0; stream->Read(b, sizeof b, &r); }, 1, 2500},
        {"Stat", [&] { STATSTG st{}; stream->Stat(&st, STATFLAG_NONAME); }, 0, 0},
        {"QueryInterface, AddRef, Release",
         [&] {
             // Going out of scope releases the pointer, so Release falls within the measured step.
             ComPtr<IPortableDeviceDataStream> data;
             stream->QueryInterface(IID_IPortableDeviceDataStream, data.put_void());
         },
         0, 0},
        {"a value set and a key collection", [&] { NewValues()->SetStringValue(WPD_OBJECT_NAME, u"x"); }, 0, 0},
        {"CreateObjectWithPropertiesAndData", [&] { ASSERT_EQ(StartUpload(content.get(), u"s1", u"up", &upload), S_OK); }, 1, 500},
        {"Write 200 bytes", [&] { char b[200] = {}; ULONG w = 0; upload->Write(b, sizeof b, &w); }, 1, 700},
        {"Commit", [&] { ASSERT_EQ(upload->Commit(STGC_DEFAULT), S_OK); }, 1, 500},
        {"CreateObjectWithPropertiesOnly", [&] { ASSERT_EQ(CreateFolder(content.get(), u"s1", u"d"), S_OK); }, 1, 500},
        {"SetValues", [&] { ASSERT_EQ(Rename(content.get(), u"f2", u"g2"), S_OK); }, 1, 500},
        {"Delete", [&] { ASSERT_EQ(Delete(content.get(), {u"f2"}), S_OK); }, 1, 500},
        {"a call the device answers with a failure", [&] { ComPtr<IPortableDeviceValues> v; GetValues(content.get(), u"zz", {}, &v); }, 1, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Charge charge = Of(c.step);
        EXPECT_EQ(charge.roundTrips, c.roundTrips);
        EXPECT_EQ(charge.microseconds, c.microseconds);
    }
}

// A bulk operation costs one round trip per report, whatever the callback does meanwhile.
TEST_F(CostTest, BulkOperationCostsOneRoundTripPerReport) {
    std::string objects = R"({"id": "s1", "parent": "DEVICE", "kind": "storage"})";
    // Each entry brings its own leading comma, which keeps the JSON list valid after the storage
    // entry.
    for (int i = 0; i < 250; ++i) objects += R"(, {"id": "f)" + std::to_string(i) + R"(", "parent": "s1"})";
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "p", "latencyUs": 1000, "bulkSync": true, "objects": [)" + objects +
                          "]}]}");
    Open();
    ComPtr<IPortableDevicePropertiesBulk> bulk;
    ASSERT_EQ(properties->QueryInterface(IID_IPortableDevicePropertiesBulk, bulk.put_void()), S_OK);
    struct Counting final : IPortableDevicePropertiesBulkCallback {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        // The callback lives on the stack, so the counts are constants and Release never deletes
        // it. It must outlive the bulk operation.
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE OnStart(REFGUID) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnProgress(REFGUID, IPortableDeviceValuesCollection*) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnEnd(REFGUID, HRESULT) override { return S_OK; }
    } callback;
    ComPtr<IPortableDevicePropVariantCollection> ids;
    ASSERT_EQ(CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPortableDevicePropVariantCollection, ids.put_void()),
              S_OK);
    for (int i = 0; i < 250; ++i) {
        std::u16string id = U16("f" + std::to_string(i));
        PROPVARIANT v{};
        v.vt = VT_LPWSTR;
        // The variant only borrows the string's buffer, so it must not be passed to
        // PropVariantClear, which would free memory that id owns.
        v.pwszVal = const_cast<LPWSTR>(id.c_str());
        ids->Add(&v);
    }
    // The charge is read as soon as Start returns, without waiting for OnEnd, so every report must
    // have been charged by then.
    Charge charge = Of([&] {
        GUID context{};
        ASSERT_EQ(bulk->QueueGetValuesByObjectList(ids.get(), nullptr, &callback, &context), S_OK);
        ASSERT_EQ(bulk->Start(context), S_OK);
    });
    EXPECT_EQ(charge.roundTrips, 3);  // 100, 100, 50
    EXPECT_EQ(charge.microseconds, 3000);
}

// Reads whose bytes take a fraction of a nanosecond more than a whole number add up to the
// transfer's whole time: 3,000,000 bytes at 30 MB/s are 100 ms, whatever the read sizes.
TEST_F(CostTest, FractionsOfANanosecondAddUpToTheWholeTime) {
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "p", "latencyUs": 500, "bandwidth": 30000000, "objects": [
        {"id": "s1", "parent": "DEVICE", "kind": "storage"},
        {"id": "f", "parent": "s1", "data": {"pattern": 3000000}}]}]})");
    Open();
    ComPtr<IPortableDeviceResources> resources;
    ASSERT_EQ(content->Transfer(resources.put()), S_OK);
    ComPtr<IStream> stream;
    DWORD optimal = 0;
    ASSERT_EQ(resources->GetStream(u"f", WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, stream.put()), S_OK);
    std::vector<char> buffer(262144);
    Charge charge = Of([&] {
        ULONG read = 0;
        // The loop ends on a read that returns no bytes, and that read is a round trip too.
        do stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read);
        while (read > 0);
    });
    EXPECT_EQ(charge.roundTrips, 13);  // 11 whole reads, 116,416 bytes, the end
    // Rounding each read down to whole nanoseconds would give 11 x 8,738,133 + 3,880,533 =
    // 99,999,996 ns, which is 99,999 whole microseconds and fails this exact check.
    EXPECT_EQ(charge.microseconds, 13 * 500 + 100000);
}

// Each device is charged its own cost; the world's cost is the default of devices made later.
TEST_F(CostTest, DevicesHaveTheirOwnCosts) {
    // The process ID keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qelsim-cost-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Set before any device exists, so it serves as the default: q and the folder take 7 us, while
    // p keeps the 300 us its scenario gives.
    ASSERT_EQ(QelMtpSim_SetDeviceCost(7, 0, 0), 0);
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "p", "latencyUs": 300, "bandwidth": 2000000},
        {"pnpId": "q"}]})");
    ASSERT_EQ(QelMtpSim_AttachFolder("folder", "F", dir.c_str()), 0);
    struct Case {
        const char16_t* pnpId;
        int64_t microseconds;
    };
    // Opening moves no charged bytes, so p's bandwidth adds nothing and the latency shows alone.
    for (const Case& c : {Case{u"p", 300}, Case{u"q", 7}, Case{u"folder", 7}}) {
        SCOPED_TRACE(Utf8(c.pnpId));
        ComPtr<IPortableDevice> device = NewDevice();
        EXPECT_EQ(Of([&] { ASSERT_EQ(OpenOn(device.get(), c.pnpId), S_OK); }).microseconds, c.microseconds);
    }
    // The control API sets every device at once, scenario devices included.
    ASSERT_EQ(QelMtpSim_SetDeviceCost(40, 0, 0), 0);
    ComPtr<IPortableDevice> device = NewDevice();
    EXPECT_EQ(Of([&] { ASSERT_EQ(OpenOn(device.get(), u"p"), S_OK); }).microseconds, 40);
    // SetCallDelay: the latency, in real time, the bandwidth kept.
    ASSERT_EQ(QelMtpSim_SetCallDelay(3), 0);
    device = NewDevice();
    EXPECT_EQ(Of([&] { ASSERT_EQ(OpenOn(device.get(), u"q"), S_OK); }).microseconds, 3);
    device.reset();
    // A reset: no cost, nothing charged.
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    // Absolute values are compared here, not differences, to show that the reset cleared the
    // counters themselves.
    EXPECT_EQ(Charged().roundTrips, 0);
    EXPECT_EQ(Charged().microseconds, 0);
    // This device names no cost, so a default surviving the reset would show up as microseconds
    // below.
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "p"}]})");
    device = NewDevice();
    Charge charge = Of([&] { ASSERT_EQ(OpenOn(device.get(), u"p"), S_OK); });
    EXPECT_EQ(charge.roundTrips, 1) << "round trips count at no cost too";
    EXPECT_EQ(charge.microseconds, 0);
    device.reset();
    std::filesystem::remove_all(dir);
    EXPECT_EQ(QelMtpSim_GetCounter("events"), 0);
    EXPECT_EQ(QelMtpSim_LoadScenario(R"({"devices": [{"pnpId": "p", "latencyUs": -1}]})"), -1);
    // The value is 2^32, one above the largest 32-bit unsigned number; it must be refused, not
    // wrapped to 0.
    EXPECT_EQ(QelMtpSim_LoadScenario(R"({"devices": [{"pnpId": "p", "latencyUs": 4294967296}]})"), -1);
}

}  // namespace
}  // namespace servicetest
