// The simulated service as an in-process COM server: one class object per class, reached
// through DllGetClassObject when ole32 activates a class that the registry (a throwaway Wine
// prefix, through regsvr32) or the calling process (QelMtpSim_RegisterClassObjects) names.
//
// A class object's CreateInstance is where the system's CoCreateInstance reaches the service,
// so it is logged and failed under the names the simulated runtime uses for the creation
// ("CoCreateInstance:CLSID_PortableDeviceValues"), with the arguments it sees: the class, the
// outer object and the interface (the context is ole32's, not visible here).
#include <atomic>
#include <cstdio>
#include <string>

#include "core/calls.h"
#include "core/seams.h"
#include "core/world.h"
#include "QelMtpSimWindows.h"

using namespace sim;

namespace {

HMODULE g_module = nullptr;
// References to the class objects and LockServer locks: while any is held, or any service
// object lives, the DLL must stay loaded.
std::atomic<long> g_serverLocks{0};

// The service's classes (its registered table gives each one's creation spec and maker), with
// the registry's description of each.
struct ClassEntry {
    const CLSID* clsid;
    const wchar_t* title;
};

const ClassEntry kClasses[] = {
    {&CLSID_PortableDeviceManager, L"QelMtpSim PortableDeviceManager"},
    {&CLSID_PortableDeviceFTM, L"QelMtpSim PortableDeviceFTM"},
    {&CLSID_PortableDeviceValues, L"QelMtpSim PortableDeviceValues"},
    {&CLSID_PortableDeviceKeyCollection, L"QelMtpSim PortableDeviceKeyCollection"},
    {&CLSID_PortableDevicePropVariantCollection, L"QelMtpSim PortableDevicePropVariantCollection"},
    {&CLSID_PortableDeviceValuesCollection, L"QelMtpSim PortableDeviceValuesCollection"},
};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

// One static class object per class; its references only keep the DLL loaded.
class ClassObject final : public IClassFactory {
public:
    explicit ClassObject(const ClassEntry& entry) : entry_(entry) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_serverLocks) + 1; }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_serverLocks) + 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        // Registered at load, for each of the classes above.
        const ServiceClass* service = FindServiceClass(*entry_.clsid);
        if (!service) return REGDB_E_CLASSNOTREG;
        Call call(*service->creation);
        call.argGuid("clsid", *entry_.clsid).argPointer("outer", outer).argGuid("riid", riid);
        if (!out) return call.result(E_POINTER);
        *out = nullptr;
        Injection inj = call.inject();
        if (inj.skips()) {
            call.argPointer("out", nullptr);
            return call.result(inj.hr);
        }
        if (outer) return call.result(CLASS_E_NOAGGREGATION);
        HRESULT hr = service->create(riid, out);  // sets *out only when it succeeds
        call.argPointer("out", *out);
        return call.result(hr);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ++g_serverLocks;
        else
            --g_serverLocks;
        return S_OK;
    }

    const ClassEntry& entry() const { return entry_; }

private:
    const ClassEntry& entry_;
};

ClassObject g_classObjects[kClassCount] = {ClassObject(kClasses[0]), ClassObject(kClasses[1]),
                                           ClassObject(kClasses[2]), ClassObject(kClasses[3]),
                                           ClassObject(kClasses[4]), ClassObject(kClasses[5])};

ClassObject* FindClassObject(REFCLSID clsid) {
    for (ClassObject& object : g_classObjects)
        if (IsEqualGUID(*object.entry().clsid, clsid)) return &object;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Registration in the registry: only under Wine. On a Windows machine these classes would
// replace the system's portable-device service for every program.
bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring ClassKeyPath(REFCLSID clsid) {
    wchar_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

std::wstring ModulePath() {
    wchar_t path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH + 1);
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(path, n);
}

HRESULT SetStringValue(HKEY key, const wchar_t* name, const std::wstring& value) {
    LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

HRESULT RegisterOneClass(const ClassEntry& entry, const std::wstring& module) {
    std::wstring path = ClassKeyPath(*entry.clsid);
    HKEY classKey = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &classKey, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    HRESULT hr = SetStringValue(classKey, nullptr, entry.title);
    HKEY serverKey = nullptr;
    if (SUCCEEDED(hr)) {
        rc = RegCreateKeyExW(classKey, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &serverKey, nullptr);
        hr = rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    }
    // Callable from any apartment without a proxy: every object serialises on the world lock.
    if (SUCCEEDED(hr)) hr = SetStringValue(serverKey, nullptr, module);
    if (SUCCEEDED(hr)) hr = SetStringValue(serverKey, L"ThreadingModel", L"Both");
    if (serverKey) RegCloseKey(serverKey);
    RegCloseKey(classKey);
    return hr;
}

// Removes a class's key only when it names this DLL, so that no other server's is touched.
HRESULT UnregisterOneClass(const ClassEntry& entry, const std::wstring& module) {
    std::wstring path = ClassKeyPath(*entry.clsid);
    std::wstring serverPath = path + L"\\InprocServer32";
    wchar_t registered[MAX_PATH + 1] = {};
    LONG size = sizeof registered - sizeof(wchar_t);
    LONG rc = RegQueryValueW(HKEY_CLASSES_ROOT, serverPath.c_str(), registered, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    if (CompareStringOrdinal(registered, -1, module.c_str(), -1, TRUE) != CSTR_EQUAL) return S_OK;
    rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

// Cookies of the classes a process registered for itself.
DWORD g_cookies[kClassCount] = {};
bool g_registered = false;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ClassObject* object = FindClassObject(clsid);
    if (!object) return CLASS_E_CLASSNOTAVAILABLE;
    return object->QueryInterface(riid, out);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return g_serverLocks.load() == 0 && CounterByName("objects") == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
    if (!RunningUnderWine()) return E_ACCESSDENIED;  // see QelMtpSim_RegisterClassObjects
    std::wstring module = ModulePath();
    if (module.empty()) return E_UNEXPECTED;
    for (const ClassEntry& entry : kClasses) {
        HRESULT hr = RegisterOneClass(entry, module);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
    std::wstring module = ModulePath();
    if (module.empty()) return E_UNEXPECTED;
    HRESULT first = S_OK;
    for (const ClassEntry& entry : kClasses) {
        HRESULT hr = UnregisterOneClass(entry, module);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

QELMTPSIM_API int32_t QelMtpSim_RegisterClassObjects(void) {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    if (g_registered) return Refuse("the classes are already registered for this process");
    for (size_t i = 0; i < kClassCount; ++i) {
        HRESULT hr = CoRegisterClassObject(*kClasses[i].clsid, static_cast<IClassFactory*>(&g_classObjects[i]),
                                           CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &g_cookies[i]);
        if (FAILED(hr)) {
            while (i-- > 0) CoRevokeClassObject(g_cookies[i]);
            char text[64];
            std::snprintf(text, sizeof text, "CoRegisterClassObject failed: 0x%08X", static_cast<unsigned>(hr));
            return Refuse(text);
        }
    }
    g_registered = true;
    return 0;
}

QELMTPSIM_API int32_t QelMtpSim_RevokeClassObjects(void) {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    if (!g_registered) return Refuse("the classes are not registered for this process");
    for (DWORD cookie : g_cookies) CoRevokeClassObject(cookie);
    g_registered = false;
    return 0;
}

}  // extern "C"
