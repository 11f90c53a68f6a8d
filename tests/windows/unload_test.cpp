// The unload on Windows releases nothing: a device still held is left alone both when the host
// frees the library and while the process ends, since the unload runs under the loader lock,
// where a call into the service's DLL can deadlock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "QelMtpSimWindows.h"
#include "lib_fixture.h"
#include "platform/qel_platform.h"

namespace {

using qeltest::LibFixture;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// GetProcAddress hands out a generic function pointer; the export's own type goes through void*.
template <typename Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class Unload : public LibFixture {
protected:
    void SetUp() override {
        LibFixture::SetUp();
        qeltest::LoadScenario(R"({"devices": [{"pnpId": "rw"}]})");
    }
};

// ---------------------------------------------------------------------------------------------
// The device is watched through a class object that this process registers for
// CLSID_PortableDeviceFTM (it wins over the registry's): it hands out the service's device behind
// a wrapper that counts its Releases and, in the process-exit test, leaves a file behind at the
// last one. The marker's path goes to the child process in the environment.
constexpr char kMarkerVariable[] = "QELTEST_RELEASED_MARKER";
// A plain array: the process's static destructors run before the DLLs hear of the exit, and a
// std::wstring would be gone by the time a faulty unload released the device.
wchar_t g_releasedMarker[MAX_PATH];
void SetMarker(const std::string& path) {
    const std::wstring wide = Wide(path);
    wcsncpy(g_releasedMarker, wide.c_str(), MAX_PATH - 1);
}

class WatchedDevice;
// The wrapper the factory handed out last, and the Releases it has had.
WatchedDevice* g_watched = nullptr;
ULONG g_watchedReleases = 0;

class WatchedDevice final : public IPortableDevice {
public:
    explicit WatchedDevice(IPortableDevice* inner) : inner_(inner) { g_watched = this; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IPortableDevice)) return E_NOINTERFACE;
        *out = static_cast<IPortableDevice*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG refs = --refs_;
        ++g_watchedReleases;
        if (refs == 0 && g_watched == this) g_watched = nullptr;
        if (refs == 0 && g_releasedMarker[0] != 0) {
            HANDLE marker = CreateFileW(g_releasedMarker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
        }
        if (refs == 0) {
            inner_->Release();
            delete this;
        }
        return refs;
    }
    HRESULT STDMETHODCALLTYPE Open(LPCWSTR pnpId, IPortableDeviceValues* clientInfo) override {
        return inner_->Open(pnpId, clientInfo);
    }
    HRESULT STDMETHODCALLTYPE SendCommand(DWORD flags, IPortableDeviceValues* parameters,
                                          IPortableDeviceValues** results) override {
        return inner_->SendCommand(flags, parameters, results);
    }
    HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** out) override { return inner_->Content(out); }
    HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities** out) override {
        return inner_->Capabilities(out);
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return inner_->Cancel(); }
    HRESULT STDMETHODCALLTYPE Close() override { return inner_->Close(); }
    HRESULT STDMETHODCALLTYPE Advise(DWORD flags, IPortableDeviceEventCallback* callback,
                                     IPortableDeviceValues* parameters, LPWSTR* cookie) override {
        return inner_->Advise(flags, callback, parameters, cookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR cookie) override { return inner_->Unadvise(cookie); }
    HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* pnpId) override { return inner_->GetPnPDeviceID(pnpId); }

private:
    ULONG refs_ = 1;
    IPortableDevice* inner_;
};

class WatchingFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The service's own device, reached through its DLL as ole32 would reach it.
        using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = Export<GetClassObjectFn>(GetModuleHandleW(L"QelMtpSim.dll"), "DllGetClassObject");
        if (!get) return E_UNEXPECTED;
        IClassFactory* service = nullptr;
        HRESULT hr = get(CLSID_PortableDeviceFTM, IID_IClassFactory, reinterpret_cast<void**>(&service));
        if (FAILED(hr)) return hr;
        IPortableDevice* inner = nullptr;
        hr = service->CreateInstance(nullptr, IID_IPortableDevice, reinterpret_cast<void**>(&inner));
        service->Release();
        if (FAILED(hr)) return hr;
        WatchedDevice* watched = new WatchedDevice(inner);
        hr = watched->QueryInterface(riid, out);
        watched->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

WatchingFactory g_watchingFactory;

// The class object, registered for the calling process while it lives.
class WatchingRegistration {
public:
    WatchingRegistration() {
        hr_ = CoRegisterClassObject(CLSID_PortableDeviceFTM, &g_watchingFactory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~WatchingRegistration() {
        if (SUCCEEDED(hr_)) CoRevokeClassObject(cookie_);
    }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_ = E_FAIL;
    DWORD cookie_ = 0;
};

TEST_F(Unload, FreeLibraryLeavesADeviceStillHeld) {
    // A second instance of the library, from a copy of its file, so that it can be freed.
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(GetModuleHandleW(L"QelMtpLib.dll"), path, MAX_PATH), 0u);
    const std::wstring copy = Wide(qeltest::TestPath("QelMtpLibSecond.dll"));
    ASSERT_TRUE(CopyFileW(path, copy.c_str(), TRUE));
    HMODULE library = LoadLibraryW(copy.c_str());
    ASSERT_NE(library, nullptr);
    using OpenFn = void(__stdcall*)(const wchar_t*);
    using StatusFn = uint32_t(__stdcall*)(int32_t*, uint64_t*, uint64_t*, wchar_t*);
    auto open = Export<OpenFn>(library, "QelMtp_OpenDevice");
    auto status = Export<StatusFn>(library, "QelMtp_GetStatus");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(status, nullptr);
    ASSERT_NE(reinterpret_cast<void*>(status), reinterpret_cast<void*>(GetProcAddress(
                                                   GetModuleHandleW(L"QelMtpLib.dll"), "QelMtp_GetStatus")))
        << "not a second instance";

    {
        WatchingRegistration watching;
        ASSERT_HRESULT_SUCCEEDED(watching.result());
        open(L"rw");
    }
    int32_t hr = 0;
    uint64_t bytes = 0, size = 0;
    std::vector<wchar_t> message(QELMTP_MESSAGE_CAPACITY, 0);
    ASSERT_EQ(status(&hr, &bytes, &size, message.data()), QelMtpStatus_Success);
    WatchedDevice* held = g_watched;
    ASSERT_NE(held, nullptr) << "the library did not open the watched device";
    ASSERT_EQ(QelMtpSim_GetCounter("objects"), 1);
    QelMtpSim_SetCallLog(1);
    QelMtpSim_ClearCallLog();
    const ULONG releasesBefore = g_watchedReleases;

    ASSERT_TRUE(FreeLibrary(library));
    EXPECT_EQ(GetModuleHandleW(copy.c_str()), nullptr) << "the copy stayed loaded";
    EXPECT_EQ(g_watchedReleases, releasesBefore) << "the device was released during FreeLibrary";
    EXPECT_EQ(g_watched, held);
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 1);
    nlohmann::json log = nlohmann::json::parse(qeltest::CallLog());
    EXPECT_TRUE(log.empty()) << log.dump();

    // The reference the freed library left is the only one: dropping it ends the device.
    if (g_watched == held) held->Release();
    EXPECT_EQ(g_watched, nullptr);
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
}

// Opens the device through a watched object and ends the process, with the device closed first
// or still held.
void OpenWatchedAndExit(bool closeFirst) {
    const char* marker = std::getenv(kMarkerVariable);
    if (!marker) std::exit(4);
    SetMarker(marker);
    WatchingRegistration watching;
    if (FAILED(watching.result())) std::exit(3);
    QelMtp_ClearStatus();
    QelMtp_OpenDevice(u"rw");
    if (qeltest::ReadStatus().code != QelMtpStatus_Success) std::exit(2);
    if (closeFirst) QelMtp_CloseDevice();
    std::exit(0);
}

class ProcessExit : public Unload {
protected:
    void SetUp() override {
        Unload::SetUp();
        // The death test's child runs this SetUp too: it keeps the parent's marker.
        if (const char* inherited = std::getenv(kMarkerVariable)) {
            SetMarker(inherited);
            return;
        }
        const std::string marker = qeltest::TestPath("released");
        SetMarker(marker);
        _putenv_s(kMarkerVariable, marker.c_str());
    }
};

TEST_F(ProcessExit, LeavesADeviceStillHeldAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The watch itself works: a device closed before the exit is released.
    EXPECT_EXIT(OpenWatchedAndExit(true), ::testing::ExitedWithCode(0), "");
    EXPECT_NE(GetFileAttributesW(g_releasedMarker), INVALID_FILE_ATTRIBUTES) << "the watch saw no release";
    DeleteFileW(g_releasedMarker);

    EXPECT_EXIT(OpenWatchedAndExit(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(GetFileAttributesW(g_releasedMarker), INVALID_FILE_ATTRIBUTES)
        << "the device was released while the process ended";
}

}  // namespace
