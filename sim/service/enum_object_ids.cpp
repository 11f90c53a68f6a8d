// IEnumPortableDeviceObjectIDs: the children of one object, as they were when the enumeration
// began, handed out in the batches asked for (capped by the device's batch size).
#include <algorithm>

#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/seams.h"
#include "../core/text.h"
#include "service_object.h"

namespace sim::service {
namespace {

// Walks a fixed list of child IDs with a single position. Next copies IDs out from the position,
// Skip moves it forward, Reset returns it to the start, and Clone makes a second enumerator that
// begins at the same place and then moves on its own. Each method first passes the device check,
// and a call stopped there leaves the position alone. The IDs are not looked up again, so one of
// them may name an object that has since gone.
const CallSpec kNext{"IEnumPortableDeviceObjectIDs::Next", FitHresult | FitFail | FitNull | FitSFalse | FitCount};
const CallSpec kSkip{"IEnumPortableDeviceObjectIDs::Skip", FitHresult | FitFail | FitSFalse};
const CallSpec kReset{"IEnumPortableDeviceObjectIDs::Reset", FitHresult | FitFail};
const CallSpec kClone{"IEnumPortableDeviceObjectIDs::Clone", FitHresult | FitFail | FitNull};
const CallSpec kCancel{"IEnumPortableDeviceObjectIDs::Cancel", FitHresult | FitFail};

class ObjectIdEnum final : public ComObject<ObjectIdEnum, DeviceObject, IEnumPortableDeviceObjectIDs, IID_IEnumPortableDeviceObjectIDs> {
public:
    // The position must not exceed the number of IDs: the methods subtract it from the size
    // without a sign, and a larger one would wrap around.
    ObjectIdEnum(std::shared_ptr<Session> session, std::vector<std::u16string> ids, size_t position,
                 std::shared_ptr<void> hold)
        : ComObject("IEnumPortableDeviceObjectIDs", std::move(session)),
          ids_(std::move(ids)),
          position_(position),
          hold_(std::move(hold)) {}

    // S_OK when `wanted` IDs were handed out, S_FALSE when fewer (possibly none).
    HRESULT STDMETHODCALLTYPE Next(ULONG wanted, LPWSTR* ids, ULONG* fetched) override {
        return Run(kNext, this, [&](Call& call) {
            call.arg("wanted", static_cast<uint64_t>(wanted));
            if (fetched) *fetched = 0;
            // Without fetched the caller can learn the count only from S_OK or S_FALSE, which is
            // enough for a single ID and for no other number.
            if (!ids || (!fetched && wanted != 1)) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            size_t n = std::min<size_t>(wanted, ids_.size() - position_);
            // A batch of 0 means no cap. With 250 IDs left, 100 wanted and a batch of 40, the
            // caller gets 40 and S_FALSE although 210 remain, so S_FALSE alone does not mark the
            // end of the list.
            if (device().batch) n = std::min<size_t>(n, device().batch);
            // A misreported count never hands out more than it reports, so all is freed.
            uint32_t reported = call.inject().reportCount(static_cast<uint32_t>(n));
            // With 3 IDs ready and 2 reported, only 2 are handed out and the third waits for the
            // next call.
            n = std::min<size_t>(n, reported);
            std::string handed = "[";
            for (size_t i = 0; i < n; ++i) {
                ids[i] = TaskStringInternal(ids_[position_ + i]);
                if (!ids[i]) {
                    // Takes back the strings already made. The position has not moved and *fetched
                    // is still 0, so a repeated call starts at the same ID.
                    for (size_t k = 0; k < i; ++k) {
                        CoTaskMemFree(ids[k]);
                        ids[k] = nullptr;
                    }
                    return call.result(E_OUTOFMEMORY);
                }
                if (i) handed += ',';
                AppendJsonString(handed, ids_[position_ + i]);
            }
            position_ += n;
            if (fetched) *fetched = reported;
            call.argRaw("ids", handed + "]").arg("fetched", static_cast<uint64_t>(reported));
            // The result compares the IDs really handed out with those wanted. An injected answer
            // replaces it only now, after the position has moved, so those IDs are not offered
            // again.
            return call.result(call.inject().replace(n == wanted ? S_OK : S_FALSE));
        });
    }

    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        return Run(kSkip, this, [&](Call& call) {
            call.arg("count", static_cast<uint64_t>(count));
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // The batch size plays no part here. With 10 IDs and the position at 7, skipping 5
            // moves it to 10 and answers S_FALSE.
            size_t n = std::min<size_t>(count, ids_.size() - position_);
            position_ += n;
            return call.result(call.inject().replace(n == count ? S_OK : S_FALSE));
        });
    }

    HRESULT STDMETHODCALLTYPE Reset() override {
        return Run(kReset, this, [&](Call& call) {
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // Goes back to the start of the same list; the children are not read again.
            position_ = 0;
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Clone(IEnumPortableDeviceObjectIDs** out) override {
        return Run(kClone, this, [&](Call& call) {
            if (!out) return call.result(E_POINTER);
            *out = nullptr;
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // The list is copied, while the hold is shared and so lasts until the last of these
            // enumerators is gone.
            hr = NewObjectIdEnum(session_, ids_, position_, hold_, out);
            call.argPointer("out", *out);
            return call.result(hr);
        });
    }

    HRESULT STDMETHODCALLTYPE Cancel() override {
        return Run(kCancel, this, [&](Call& call) {
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            return call.result(S_OK);
        });
    }

private:
    std::vector<std::u16string> ids_;
    // Index of the next ID to hand out; equal to the size of the list when all are used up.
    size_t position_;
    std::shared_ptr<void> hold_;  // what the store keeps for this enumeration
};

}  // namespace

// Writes to out without testing it, so a caller checks its pointer first, as Clone does.
HRESULT NewObjectIdEnum(std::shared_ptr<Session> session, std::vector<std::u16string> ids, size_t position,
                        std::shared_ptr<void> hold, IEnumPortableDeviceObjectIDs** out) {
    *out = new ObjectIdEnum(std::move(session), std::move(ids), position, std::move(hold));
    return S_OK;
}

}  // namespace sim::service
