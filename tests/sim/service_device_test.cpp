// The device manager's list and names, opening under the four access policies, and objects
// that outlive their device: after a reset, a new scenario, an unplug or a Close.
#include <atomic>
#include <thread>

#include "service_test_util.h"

namespace servicetest {
namespace {

// The tests run the device manager, devices and their content against this scenario, whose four
// devices differ in the access they grant: full, read-only, refused and failing. The fixture loads
// it before a test and keeps one manager for listing and name queries. One group checks answers
// and errors of live objects, with faults that misreport counts. The other holds objects across a
// Close, a reset, a new scenario or an unplug and expects E_WPD_DEVICE_NOT_OPEN from them, while
// reference counting goes on working until they are released.
const char kDevices[] = R"({
  "devices": [
    {"pnpId": "rw", "friendlyName": "Read Write", "manufacturer": "", "access": "readwrite",
     "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Store"},
                 {"id": "big", "parent": "s1", "name": "big.bin", "data": {"pattern": 100000}}]},
    {"pnpId": "ro", "friendlyName": "Read Only", "access": "readonly",
     "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Store"}]},
    {"pnpId": "denied", "access": "denied"},
    {"pnpId": "broken", "access": "broken"}
  ]
})";

class DeviceTest : public ServiceTest {
protected:
    // The scenario has to be loaded before the manager is created, because a manager made earlier
    // would be cut off by the load.
    void SetUp() override {
        ServiceTest::SetUp();
        qeltest::LoadScenario(kDevices);
        ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPortableDeviceManager, manager.put_void()),
                  S_OK);
    }
    void TearDown() override {
        // Released first, so the fixture no longer holds the manager when the base class tears
        // down.
        manager.reset();
        ServiceTest::TearDown();
    }
    // Lists the way a client does: a first call without a buffer for the count, a second for the
    // ids, whose strings the caller owns and frees after copying.
    std::vector<std::u16string> Listed() {
        DWORD count = 0;
        EXPECT_EQ(manager->GetDevices(nullptr, &count), S_OK);
        // The extra slot keeps data() from being null when there are no devices; a null buffer
        // would make the second call another count query.
        std::vector<LPWSTR> ids(count + 1, nullptr);
        EXPECT_EQ(manager->GetDevices(ids.data(), &count), S_OK);
        std::vector<std::u16string> out;
        for (DWORD i = 0; i < count; ++i) {
            out.emplace_back(ids[i]);
            CoTaskMemFree(ids[i]);
        }
        return out;
    }
    ComPtr<IPortableDeviceManager> manager;
};

TEST_F(DeviceTest, ManagerCountsFetchesAndAnswersNameQueries) {
    EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"rw", u"ro", u"denied", u"broken"}));
    // A fetch never fills more slots than it was given.
    LPWSTR two[3] = {nullptr, nullptr, nullptr};
    // The array has three slots but the call is told of two, so the last must stay null although
    // four devices exist.
    DWORD count = 2;
    ASSERT_EQ(manager->GetDevices(two, &count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(two[2], nullptr);
    CoTaskMemFree(two[0]);
    CoTaskMemFree(two[1]);

    DWORD length = 0;
    ASSERT_EQ(manager->GetDeviceFriendlyName(u"rw", nullptr, &length), S_OK);
    EXPECT_EQ(length, 11u);  // "Read Write" and its terminator
    WCHAR buffer[16];
    // Filled with a marker so that a write past the eleven units of the name shows at index 11.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    ASSERT_EQ(manager->GetDeviceFriendlyName(u"rw", buffer, &length), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"Read Write");
    EXPECT_EQ(buffer[11], u'#');
    // Too short for the name: the call fails and puts the length it needs, 11, back into the
    // variable.
    length = 4;
    EXPECT_EQ(manager->GetDeviceFriendlyName(u"rw", buffer, &length), HRESULT_FROM_WIN32(122));
    EXPECT_EQ(length, 11u);
    ASSERT_EQ(manager->GetDeviceManufacturer(u"rw", nullptr, &length), S_OK);
    EXPECT_EQ(length, 1u);  // empty, not absent
    // The scenario gives this device no description at all, which is an error, unlike the empty
    // manufacturer above.
    EXPECT_EQ(manager->GetDeviceDescription(u"rw", nullptr, &length), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(manager->GetDeviceFriendlyName(u"nope", nullptr, &length), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(manager->GetDeviceFriendlyName(u"rw", nullptr, nullptr), E_POINTER);
    EXPECT_EQ(manager->RefreshDeviceList(), S_OK);
    EXPECT_EQ(manager->GetPrivateDevices(nullptr, nullptr), E_NOTIMPL);
}

TEST_F(DeviceTest, MisreportedCountsNeverOverrunTheCaller) {
    // The count query claims 9 devices where 4 exist; the fetch after it has four slots and
    // reports 1. The two faults are numbered by call, so their order below matters.
    qeltest::AddFault("IPortableDeviceManager::GetDevices", 1, "count:9");
    qeltest::AddFault("IPortableDeviceManager::GetDevices", 2, "count:1");
    qeltest::AddFault("IPortableDeviceManager::GetDeviceFriendlyName", 1, "count:2");
    DWORD count = 0;
    ASSERT_EQ(manager->GetDevices(nullptr, &count), S_OK);
    EXPECT_EQ(count, 9u);
    LPWSTR ids[4] = {nullptr, nullptr, nullptr, nullptr};
    // Set back to the real number of slots, since the count query left 9 in it.
    count = 4;
    ASSERT_EQ(manager->GetDevices(ids, &count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::u16string(ids[0]), u"rw");
    EXPECT_EQ(ids[1], nullptr);  // only what was reported is handed out, so all of it is freed
    CoTaskMemFree(ids[0]);
    DWORD length = 0;
    ASSERT_EQ(manager->GetDeviceFriendlyName(u"rw", nullptr, &length), S_OK);
    // The true length would be 11; a caller trusting this one gets the misreported 2.
    EXPECT_EQ(length, 2u);
}

TEST_F(DeviceTest, AccessPoliciesDecideTheOpenAndTheEdits) {
    // A row is one device opened with one requested access. An edit of 0 is a filler for rows
    // whose open fails, since the loop leaves before using it.
    struct Case {
        const char16_t* pnpId;
        bool readOnly;
        HRESULT open;
        HRESULT edit;  // creating a folder, when the open succeeded
    };
    // The requested access counts as well as the device's own: the read/write device opened
    // read-only refuses edits, and the read-only device refuses a read/write open outright.
    const Case cases[] = {
        {u"rw", false, S_OK, S_OK},
        {u"rw", true, S_OK, E_ACCESSDENIED},
        {u"ro", false, E_ACCESSDENIED, 0},
        {u"ro", true, S_OK, E_ACCESSDENIED},
        {u"denied", false, E_ACCESSDENIED, 0},
        {u"denied", true, E_ACCESSDENIED, 0},
        {u"broken", false, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), 0},
        {u"broken", true, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.pnpId) + (c.readOnly ? " read-only" : " read/write"));
        auto device = NewDevice();
        ASSERT_EQ(OpenOn(device.get(), c.pnpId, c.readOnly), c.open);
        ComPtr<IPortableDeviceContent> content;
        // A failed open leaves the device unopened, so it has no content to hand out.
        if (FAILED(c.open)) {
            EXPECT_EQ(device->Content(content.put()), E_WPD_DEVICE_NOT_OPEN);
            continue;
        }
        ASSERT_EQ(device->Content(content.put()), S_OK);
        EXPECT_EQ(CreateFolder(content.get(), u"s1", u"New"), c.edit);
        ComPtr<IStream> stream;
        // An upload is refused as soon as it is started, with the same code as a new folder, not
        // only at its Commit.
        EXPECT_EQ(StartUpload(content.get(), u"s1", u"n.txt", &stream), c.edit);
        if (c.edit == S_OK) continue;
        EXPECT_EQ(Rename(content.get(), u"s1", u"x"), E_ACCESSDENIED);
        EXPECT_EQ(Delete(content.get(), {u"s1"}), E_ACCESSDENIED);
        // The storage is still the one child of the root, so the refused rename and delete left it
        // in place.
        EXPECT_EQ(Children(content.get(), u"DEVICE").size(), 1u);  // reading still works
    }
}

TEST_F(DeviceTest, OpenAnswersItsDocumentedErrors) {
    auto device = NewDevice();
    ComPtr<IPortableDeviceContent> content;
    EXPECT_EQ(device->Content(content.put()), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(device->Open(u"rw", nullptr), E_POINTER);
    // The failed open does not use up the device object: the next call opens it with a valid id.
    EXPECT_EQ(OpenOn(device.get(), u"nope"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    ASSERT_EQ(OpenOn(device.get(), u"rw"), S_OK);
    // A second open on the same object is refused, even for the same device.
    EXPECT_EQ(OpenOn(device.get(), u"rw"), E_WPD_DEVICE_ALREADY_OPENED);
    qel::TaskMem<WCHAR> pnpId;
    ASSERT_EQ(device->GetPnPDeviceID(pnpId.put()), S_OK);
    EXPECT_EQ(std::u16string(pnpId.get()), u"rw");
    // The log shows the client information the device was given.
    EXPECT_NE(qeltest::CallLog().find(R"("clientInfo":[{"key":"WPD_CLIENT_NAME","vt":"VT_LPWSTR","value":"ServiceTest"})"),
              std::string::npos)
        << qeltest::CallLog();
    // Close ends the open and whatever came from it; the object may open again.
    ASSERT_EQ(device->Content(content.put()), S_OK);
    ASSERT_EQ(device->Close(), S_OK);
    ComPtr<IPortableDeviceProperties> properties;
    // This content came from the open that was closed and stays dead; the device object itself can
    // open again and give new content.
    EXPECT_EQ(content->Properties(properties.put()), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(OpenOn(device.get(), u"rw"), S_OK);
    EXPECT_EQ(device->Content(content.put()), S_OK);
}

TEST_F(DeviceTest, ObjectsHeldAcrossAResetOrANewScenarioAreDetached) {
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "new scenario");
        // This load already cuts off the fixture's manager, so the test makes one of its own to
        // hold across the change.
        qeltest::LoadScenario(kDevices);
        ComPtr<IPortableDeviceManager> oldManager;
        ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPortableDeviceManager, oldManager.put_void()),
                  S_OK);
        DWORD count = 0;
        ASSERT_EQ(oldManager->GetDevices(nullptr, &count), S_OK);
        auto device = NewDevice();
        ASSERT_EQ(OpenOn(device.get(), u"rw"), S_OK);
        ComPtr<IPortableDeviceContent> content;
        ASSERT_EQ(device->Content(content.put()), S_OK);
        ComPtr<IEnumPortableDeviceObjectIDs> ids;
        ASSERT_EQ(content->EnumObjects(0, u"s1", nullptr, ids.put()), S_OK);
        ComPtr<IPortableDeviceResources> resources;
        ASSERT_EQ(content->Transfer(resources.put()), S_OK);
        ComPtr<IStream> stream;
        DWORD optimal = 0;
        ASSERT_EQ(resources->GetStream(u"big", WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, stream.put()), S_OK);

        if (reset) {
            ASSERT_EQ(QelMtpSim_Reset(), 0);
        } else {
            qeltest::LoadScenario(kDevices);
        }
        // Six objects are held here: manager, device, content, enumerator, resources and stream.
        // Others may be alive too, hence at least.
        EXPECT_GE(QelMtpSim_GetCounter("objects"), 6);  // still counted until released
        EXPECT_EQ(QelMtpSim_GetCounter("streams"), 1);
        ComPtr<IPortableDeviceProperties> properties;
        EXPECT_EQ(content->Properties(properties.put()), E_WPD_DEVICE_NOT_OPEN);
        ComPtr<IPortableDeviceContent> another;
        EXPECT_EQ(device->Content(another.put()), E_WPD_DEVICE_NOT_OPEN);
        LPWSTR slot = nullptr;
        // Preset to 7, so the 0 expected after the failed Next must have been written by it.
        ULONG fetched = 7;
        EXPECT_EQ(ids->Next(1, &slot, &fetched), E_WPD_DEVICE_NOT_OPEN);
        EXPECT_EQ(fetched, 0u);
        char buffer[16];
        ULONG read = 0;
        EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), E_WPD_DEVICE_NOT_OPEN);
        EXPECT_EQ(oldManager->GetDevices(nullptr, &count), E_WPD_DEVICE_NOT_OPEN);
        // Unlike after a Close, a device object cut off this way cannot open again, even where the
        // new scenario has the same device.
        EXPECT_EQ(OpenOn(device.get(), u"rw"), E_WPD_DEVICE_NOT_OPEN);
        // IUnknown still works, and releasing does.
        ComPtr<IStream> again;
        EXPECT_EQ(stream->QueryInterface(IID_IStream, again.put_void()), S_OK);
        // One of two references to the stream goes here; the counter reaches 0 only once the other
        // is released as well.
        again.reset();
        stream.reset();
        EXPECT_EQ(QelMtpSim_GetCounter("streams"), 0);
    }
}

TEST_F(DeviceTest, UnplugMidStreamAndReplug) {
    auto content = OpenContent(u"rw");
    ComPtr<IPortableDeviceResources> resources;
    ASSERT_EQ(content->Transfer(resources.put()), S_OK);
    ComPtr<IStream> stream;
    DWORD optimal = 0;
    ASSERT_EQ(resources->GetStream(u"big", WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, stream.put()), S_OK);
    char buffer[1000];
    ULONG read = 0;
    // Unplugged after two more method calls on the device's objects.
    ASSERT_EQ(QelMtpSim_Unplug("rw", 2), 0);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, sizeof buffer);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"ro", u"denied", u"broken"}));
    auto device = NewDevice();
    // A new open does not see the device either, but with another error: it is not found, where
    // held objects say not open.
    EXPECT_EQ(OpenOn(device.get(), u"rw"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    DWORD length = 0;
    EXPECT_EQ(manager->GetDeviceFriendlyName(u"rw", nullptr, &length), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

    ASSERT_EQ(QelMtpSim_Replug("rw"), 0);
    EXPECT_EQ(Listed().size(), 4u);
    // The device object whose open failed while the device was away can be used once it is back.
    EXPECT_EQ(OpenOn(device.get(), u"rw"), S_OK);
    ComPtr<IPortableDeviceProperties> properties;
    EXPECT_EQ(content->Properties(properties.put()), E_WPD_DEVICE_NOT_OPEN);  // objects from before stay dead
    EXPECT_EQ(QelMtpSim_Unplug("nope", 0), -1);
}

// The stream delay is taken without the world lock: an unplug from another thread lands while a
// Read is still pausing, and that Read then finds its device gone.
TEST_F(DeviceTest, StreamDelayLetsOtherThreadsIn) {
    auto content = OpenContent(u"rw");
    ComPtr<IPortableDeviceResources> resources;
    ASSERT_EQ(content->Transfer(resources.put()), S_OK);
    ComPtr<IStream> stream;
    DWORD optimal = 0;
    ASSERT_EQ(resources->GetStream(u"big", WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, stream.put()), S_OK);
    ASSERT_EQ(QelMtpSim_SetStreamDelay(300000), 0);
    // Set by the reader just before its Read, so the unplug is not sent before the thread is
    // running.
    std::atomic<bool> started{false};
    HRESULT hr = S_OK;
    std::thread reader([&] {
        char buffer[64];
        ULONG read = 0;
        started = true;
        hr = stream->Read(buffer, sizeof buffer, &read);
    });
    while (!started) std::this_thread::yield();
    // If the pause were taken under the world lock, this call would have to wait for the Read,
    // which would then succeed.
    EXPECT_EQ(QelMtpSim_Unplug("rw", 0), 0);
    // The reader writes hr, so it may be looked at only after the join.
    reader.join();
    EXPECT_EQ(hr, E_WPD_DEVICE_NOT_OPEN);
    // Takes the delay away again, so it does not slow down later reads.
    ASSERT_EQ(QelMtpSim_SetStreamDelay(0), 0);
}

}  // namespace
}  // namespace servicetest
