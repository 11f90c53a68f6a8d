// The beginning and the end of the inner routines that build a property set for the device
// (a new folder, a new name, an upload): a value set of their own, filled, and handed to the
// caller as a new reference.
#pragma once

#include "platform/holders.h"
#include "status/outcome.h"

namespace qel {

// A new, empty value set. A creation failure has no text of its own (the caller names it); a
// creation that yields no set is E_UNEXPECTED with `nullText`. True when the routine ends here.
inline bool NewValueSetFailed(Outcome& out, ComPtr<IPortableDeviceValues>& set, const WCHAR* nullText) noexcept {
    return out.FailedWithoutText(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IPortableDeviceValues, set.put_void())) ||
           out.FailedIf(!set, E_UNEXPECTED, nullText);
}

// The finished set to the caller, as a new reference; a success without one is E_UNEXPECTED.
inline void HandOutValueSet(Outcome& out, IPortableDeviceValues* set, IPortableDeviceValues** values,
                            const WCHAR* text) noexcept {
    out.Failed(set->QueryInterface(IID_IPortableDeviceValues, reinterpret_cast<void**>(values)), *values, text);
}

}  // namespace qel
