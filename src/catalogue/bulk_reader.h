// The callback of the bulk property requests: a reference-counted COM object of the library,
// made in the library's own heap, that merges each reported result set into the chunk the
// request is for and lets the listing's thread know, through an event, that the request has
// ended. The platform names no thread for the calls (they may come on one of the service's,
// or inside Start), so the listing waits on the event whichever it is, and never polls.
//
// It keeps nothing it was handed without a counted reference, and lives until the service's
// last Release, which may come after the listing has returned; the chunk it writes into is
// its own only between begin() and the request's end (OnEnd), while the listing waits.
#pragma once

#include <atomic>

#include "catalogue/detail_chunk.h"

namespace qel {

class BulkReader final : public IPortableDevicePropertiesBulkCallback {
public:
    // A new reader with its event, handed out with one reference; or nothing, when the heap
    // (NoMemory) or the event (NoEvent) is refused.
    enum Creation { Made, NoMemory, NoEvent };
    static Creation Create(BulkReader** out) noexcept;

    // For the request `context` of `bulk`, into `chunk`: until OnEnd, the reader's.
    void begin(IPortableDevicePropertiesBulk* bulk, const GUID& context, DetailChunk* chunk) noexcept;
    // The request never started: the chunk is the listing's again.
    void abandon() noexcept;
    // Until the request has ended; its result (OnEnd's), or E_UNEXPECTED should the wait fail.
    HRESULT wait() noexcept;
    // Whether the reader cancelled the request for an abort.
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnStart(REFGUID context) override;
    HRESULT STDMETHODCALLTYPE OnProgress(REFGUID context, IPortableDeviceValuesCollection* results) override;
    HRESULT STDMETHODCALLTYPE OnEnd(REFGUID context, HRESULT status) override;

private:
    BulkReader() noexcept = default;
    ~BulkReader() = default;
    bool ours(REFGUID context) const noexcept;

    std::atomic<ULONG> refs_{1};
    UniqueEvent ended_;
    // Written by the listing before Start and read by the service's calls after it; the
    // service's Start and the event order them.
    IPortableDevicePropertiesBulk* bulk_ = nullptr;  // held by the listing while the request runs
    GUID context_{};
    std::atomic<DetailChunk*> chunk_{nullptr};
    std::atomic<bool> cancelled_{false};
    HRESULT status_ = S_OK;
};

}  // namespace qel
