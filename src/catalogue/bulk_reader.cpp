// The bulk request's callback: its reference count, its merge of the reports, its end.
#include "catalogue/bulk_reader.h"

#include <new>

#include "status/status_record.h"

namespace qel {

BulkReader::Creation BulkReader::Create(BulkReader** out) noexcept {
    *out = nullptr;
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(BulkReader));
    if (memory == nullptr) return NoMemory;
    BulkReader* reader = new (memory) BulkReader;
    if (!reader->ended_.create()) {
        reader->Release();
        return NoEvent;
    }
    *out = reader;
    return Made;
}

void BulkReader::begin(IPortableDevicePropertiesBulk* bulk, const GUID& context, DetailChunk* chunk) noexcept {
    bulk_ = bulk;
    context_ = context;
    status_ = S_OK;
    chunk_.store(chunk, std::memory_order_release);
}

void BulkReader::abandon() noexcept { chunk_.store(nullptr, std::memory_order_release); }

HRESULT BulkReader::wait() noexcept {
    if (ended_.wait()) return status_;
    // Only a broken handle fails a wait: the reader lets the chunk go, so that a report that
    // still comes finds none, and the listing ends.
    abandon();
    return E_UNEXPECTED;
}

bool BulkReader::ours(REFGUID context) const noexcept { return IsEqualGUID(context, context_); }

HRESULT STDMETHODCALLTYPE BulkReader::QueryInterface(REFIID riid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IPortableDevicePropertiesBulkCallback))
        return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IPortableDevicePropertiesBulkCallback*>(this);
    return S_OK;
}

ULONG STDMETHODCALLTYPE BulkReader::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG STDMETHODCALLTYPE BulkReader::Release() {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        this->~BulkReader();
        HeapFree(GetProcessHeap(), 0, this);
    }
    return left;
}

HRESULT STDMETHODCALLTYPE BulkReader::OnStart(REFGUID) { return S_OK; }

HRESULT STDMETHODCALLTYPE BulkReader::OnProgress(REFGUID context, IPortableDeviceValuesCollection* results) {
    DetailChunk* chunk = chunk_.load(std::memory_order_acquire);
    if (chunk == nullptr || !ours(context)) return S_OK;  // not a request of ours, or one that ended
    // An abort asked for meanwhile: the request is cancelled, and it still ends with OnEnd.
    if (status::AbortRequested()) {
        if (!cancelled_.exchange(true, std::memory_order_acq_rel)) bulk_->Cancel(context_);
        return S_OK;
    }
    // A report that cannot be read leaves its objects without results: each is read alone later.
    DWORD count = 0;
    if (results == nullptr || FAILED(results->GetCount(&count))) return S_OK;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IPortableDeviceValues> set;
        if (SUCCEEDED(results->GetAt(i, set.put()))) chunk->merge(set.get());
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BulkReader::OnEnd(REFGUID context, HRESULT status) {
    if (!ours(context) || chunk_.load(std::memory_order_acquire) == nullptr) return S_OK;
    status_ = status;
    chunk_.store(nullptr, std::memory_order_release);
    ended_.set();  // the last touch of the reader's state: the listing goes on from here
    return S_OK;
}

}  // namespace qel
