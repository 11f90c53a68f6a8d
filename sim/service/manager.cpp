// IPortableDeviceManager: the list of plugged devices and their three names.
#include <algorithm>
#include <cstring>

#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/seams.h"
#include "../core/text.h"
#include "service_object.h"
#include "registered.h"

namespace sim::service {
namespace {

// Lists the plugged devices and looks up their names, reading the shared device list afresh on
// each call, so a device plugged or unplugged in between shows at once. Method bodies go through
// Run with a CallSpec that names the call and the kinds of fault that fit it. The three name
// getters share nameQuery and the two unimplemented methods share unsupported. Null arguments are
// refused first, then a detached manager, and only then is a fault considered, so a faulted call
// has already passed the ordinary checks.
const CallSpec kGetDevices{"IPortableDeviceManager::GetDevices", FitHresult | FitFail | FitNull | FitCount};
const CallSpec kRefreshDeviceList{"IPortableDeviceManager::RefreshDeviceList", FitHresult | FitFail};
const CallSpec kGetDeviceFriendlyName{"IPortableDeviceManager::GetDeviceFriendlyName",
                                      FitHresult | FitFail | FitCount};
const CallSpec kGetDeviceDescription{"IPortableDeviceManager::GetDeviceDescription", FitHresult | FitFail | FitCount};
const CallSpec kGetDeviceManufacturer{"IPortableDeviceManager::GetDeviceManufacturer",
                                      FitHresult | FitFail | FitCount};
const CallSpec kGetDeviceProperty{"IPortableDeviceManager::GetDeviceProperty", FitHresult | FitFail};
const CallSpec kGetPrivateDevices{"IPortableDeviceManager::GetPrivateDevices", FitHresult | FitFail};

using NameField = std::optional<std::u16string> Device::*;

class Manager final : public ComObject<Manager, SimObject, IPortableDeviceManager, IID_IPortableDeviceManager> {
public:
    Manager() : ComObject("IPortableDeviceManager") {}

    // With ids null this is a size query: count receives the number of plugged devices. With ids
    // given, count is read as the number of slots and then overwritten with the result. Each
    // string handed out is a separate allocation that the caller frees.
    HRESULT STDMETHODCALLTYPE GetDevices(LPWSTR* ids, DWORD* count) override {
        return Run(kGetDevices, this, [&](Call& call) {
            // Only count is mandatory. This return and the next leave it unwritten.
            if (!count) return call.result(E_POINTER);
            if (detached()) return call.result(E_WPD_DEVICE_NOT_OPEN);
            Injection inj = call.inject();
            std::vector<const Device*> listed;
            // Under a skipping fault the list stays empty, no string is allocated, and the count
            // ends as 0 beside the fault's result.
            if (!inj.skips())
                for (const auto& device : Devices())
                    if (device->plugged) listed.push_back(device.get());
            uint32_t reported = inj.reportCount(static_cast<uint32_t>(listed.size()));
            std::string handed = "[";
            if (ids && !inj.skips()) {
                // Never more than the caller's slots, and never more than the count reported,
                // so that what a misreporting device hands out is still all freed.
                uint32_t fill = std::min<uint32_t>({*count, static_cast<uint32_t>(listed.size()), reported});
                for (uint32_t i = 0; i < fill; ++i) {
                    ids[i] = TaskStringInternal(listed[i]->pnpId);
                    if (!ids[i]) {
                        // A failed call must hand nothing over, so the strings already placed are
                        // freed and count becomes 0. If the third allocation fails, slots 0 and 1
                        // are released; slot 2 is null already.
                        for (uint32_t k = 0; k < i; ++k) TaskFreeString(ids, k);
                        *count = 0;
                        return call.result(E_OUTOFMEMORY);
                    }
                    if (i) handed += ',';
                    AppendJsonString(handed, listed[i]->pnpId);
                }
                // After a fill, count means strings written: five devices and two slots give 2. A
                // count fault keeps its own number instead, which may differ from what was filled.
                if (inj.kind != InjectKind::Count) reported = fill;
            }
            *count = inj.skips() ? 0 : reported;
            if (ids) call.argRaw("ids", handed + "]");
            else call.argRaw("ids", "null");
            call.arg("count", static_cast<uint64_t>(*count));
            return call.result(inj.skips() ? inj.hr : S_OK);
        });
    }

    // There is no cached list to rebuild, so the only outcomes are a detached manager, a fault or
    // S_OK.
    HRESULT STDMETHODCALLTYPE RefreshDeviceList() override {
        return Run(kRefreshDeviceList, this, [&](Call& call) {
            HRESULT hr;
            if (call.stops(usable(), &hr)) return hr;
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE GetDeviceFriendlyName(LPCWSTR pnpId, WCHAR* buffer, DWORD* length) override {
        // The member pointer selects which optional name nameQuery reads; lookup, sizing and
        // errors are the same for all three getters.
        return nameQuery(kGetDeviceFriendlyName, &Device::friendlyName, pnpId, buffer, length);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceDescription(LPCWSTR pnpId, WCHAR* buffer, DWORD* length) override {
        return nameQuery(kGetDeviceDescription, &Device::description, pnpId, buffer, length);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceManufacturer(LPCWSTR pnpId, WCHAR* buffer, DWORD* length) override {
        return nameQuery(kGetDeviceManufacturer, &Device::manufacturer, pnpId, buffer, length);
    }

    // The output arguments are left untouched.
    HRESULT STDMETHODCALLTYPE GetDeviceProperty(LPCWSTR, LPCWSTR, BYTE*, DWORD*, DWORD*) override {
        return unsupported(kGetDeviceProperty);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateDevices(LPWSTR*, DWORD*) override { return unsupported(kGetPrivateDevices); }

private:
    static void TaskFreeString(LPWSTR* ids, uint32_t i) {
        CoTaskMemFree(ids[i]);
        // Clears the slot so that the caller's array does not keep a pointer to freed memory.
        ids[i] = nullptr;
    }

    // With no buffer: S_OK and the code units needed, terminator included. With a buffer of
    // that size: the text. A buffer too small: ERROR_INSUFFICIENT_BUFFER and the size needed.
    HRESULT nameQuery(const CallSpec& spec, NameField field, LPCWSTR pnpId, WCHAR* buffer, DWORD* length) {
        return Run(spec, this, [&](Call& call) {
            call.arg("pnpId", pnpId);
            // A null buffer is legal, being the way to ask for the size; a null length is not,
            // since it carries the capacity in and the size out.
            if (!pnpId || !length) return call.result(E_POINTER);
            if (detached()) return call.result(E_WPD_DEVICE_NOT_OPEN);
            Injection inj = call.inject();
            if (inj.skips()) {
                *length = 0;
                return call.result(inj.hr);
            }
            // An unplugged device is not found here even if its ID is known. The caller gets the
            // same kNotFound for an unknown ID, an unplugged device and a device without this
            // name.
            auto device = FindPluggedDevice(U16(pnpId));
            if (!device) return call.result(kNotFound);
            const auto& name = (*device).*field;
            // Tests for an absent name, not an empty one: an empty name succeeds with a needed
            // size of 1.
            if (!name) return call.result(kNotFound);
            // Counts UTF-16 code units, not characters or bytes: "Phone" needs 6, the terminator
            // included.
            uint32_t needed = static_cast<uint32_t>(name->size() + 1);
            HRESULT hr = S_OK;
            // The capacity has to be compared before length is overwritten below. With "Phone" and
            // a capacity of 5 nothing is copied, and length comes back as 6.
            if (buffer && *length < needed) {
                hr = kInsufficientBuffer;
            } else if (buffer) {
                // The extra unit in needed copies the terminator from c_str(). Source units are
                // char16_t, so the size relies on WCHAR having the same width.
                std::memcpy(buffer, name->c_str(), needed * sizeof(WCHAR));
                call.arg("buffer", buffer);
            }
            *length = inj.reportCount(needed);
            call.arg("length", static_cast<uint64_t>(*length));
            return call.result(hr);
        });
    }

    // What the manager says of itself in the frame of its methods (Call::stops).
    HRESULT usable() const { return detached() ? E_WPD_DEVICE_NOT_OPEN : S_OK; }

    // The usual checks come before E_NOTIMPL, so a detached manager answers E_WPD_DEVICE_NOT_OPEN
    // even for a method it does not implement.
    HRESULT unsupported(const CallSpec& spec) {
        return Run(spec, this, [&](Call& call) {
            HRESULT hr;
            if (call.stops(usable(), &hr)) return hr;
            return call.result(E_NOTIMPL);
        });
    }
};

}  // namespace
}  // namespace sim::service

namespace sim {

HRESULT CreatePortableDeviceManager(REFIID riid, void** out) noexcept { return service::Manager::Create(riid, out); }

}  // namespace sim
