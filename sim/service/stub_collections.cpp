// PLACEHOLDER so the library links while the collections are written; deleted by their owner.
#include "../core/sim_core.h"
namespace sim {
HRESULT CreatePortableDeviceValues(REFIID, void** out) { if (out) *out = nullptr; return E_NOTIMPL; }
HRESULT CreatePortableDeviceKeyCollection(REFIID, void** out) { if (out) *out = nullptr; return E_NOTIMPL; }
HRESULT CreatePortableDevicePropVariantCollection(REFIID, void** out) { if (out) *out = nullptr; return E_NOTIMPL; }
void PropVariantClearInternal(PROPVARIANT* value) { if (value) value->vt = VT_EMPTY; }
HRESULT PropVariantCopyInternal(PROPVARIANT* dest, const PROPVARIANT* source) { *dest = *source; return S_OK; }
}  // namespace sim
