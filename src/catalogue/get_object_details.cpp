// QelMtp_GetObjectDetails: the direct children of one object of the current device into the
// detail list file: the object list file's eight fields, escaped, and the two dates.
//
// The children are enumerated in batches and handled in chunks. Where the properties service
// offers the bulk interface, the nine keys of a whole chunk are asked for in one bulk request;
// what its reports leave out (an object never mentioned, or one still missing a key when the
// request has ended) is read alone with GetValues, so that no child is lost or invented. Without
// the bulk interface every child is read alone: the same file, more round trips. The lines of a
// chunk are written in enumeration order once its results are in. Memory does not grow with the
// number of children: one chunk, reused.
//
// While it runs, the bytes-transferred field holds the lines written and the object-size field
// the children enumerated. An abort is honoured before each batch, before each line and during
// a bulk request (which the callback then cancels).
#include <utility>

#include "catalogue/bulk_reader.h"
#include "catalogue/catalogue.h"
#include "catalogue/detail_line.h"
#include "catalogue/first_failure.h"
#include "catalogue/listing_opening.h"
#include "catalogue/object_batch.h"
#include "device/current_device.h"
#include "device/list_file.h"
#include "status/outcome.h"

namespace qel {

namespace {

namespace msg {
QEL_LISTING_MESSAGES("GetObjectDetails");
constexpr WCHAR kProperties[] = QEL_TEXT("GetObjectDetails:IPortableDevice:Content:Properties");
constexpr WCHAR kKeys[] = QEL_TEXT("GetObjectDetails:CoCreateInstance:CLSID_PortableDeviceKeyCollection");
constexpr WCHAR kAddKey[] = QEL_TEXT("GetObjectDetails:CoCreateInstance:CLSID_PortableDeviceKeyCollection:Add");
constexpr WCHAR kHeap[] = QEL_TEXT("GetObjectDetails:HeapAlloc");
constexpr WCHAR kCallback[] = QEL_TEXT("GetObjectDetails:IPortableDevicePropertiesBulkCallback:NULL");
constexpr WCHAR kEvent[] = QEL_TEXT("GetObjectDetails:CreateEventW");
constexpr WCHAR kIds[] = QEL_TEXT("GetObjectDetails:CoCreateInstance:CLSID_PortableDevicePropVariantCollection");
constexpr WCHAR kAddId[] =
    QEL_TEXT("GetObjectDetails:CoCreateInstance:CLSID_PortableDevicePropVariantCollection:Add");
constexpr WCHAR kQueue[] = QEL_TEXT("GetObjectDetails:IPortableDevicePropertiesBulk:QueueGetValuesByObjectList");
constexpr WCHAR kStart[] = QEL_TEXT("GetObjectDetails:IPortableDevicePropertiesBulk:Start");
constexpr WCHAR kEnd[] = QEL_TEXT("GetObjectDetails:IPortableDevicePropertiesBulkCallback:OnEnd");
constexpr WCHAR kGetValues[] = QEL_TEXT("GetObjectDetails:IPortableDeviceProperties:GetValues");
constexpr WCHAR kAbort[] = QEL_TEXT("GetObjectDetails:Abort");
}  // namespace msg

constexpr WCHAR kLineFormat[] = QEL_TEXT("%ls");
constexpr HRESULT kAborted = static_cast<HRESULT>(0xFFFFFFFFu);  // as a transfer records an abort

// IDs per Next request and children per chunk (one bulk request). At 5,000 children with the
// device's default of 100 objects per bulk report, a listing takes 551 round trips with batches
// of 10, 101 with 100, 71 with 250, 56 with 1,000: past that the reports dominate, so one batch
// fills one chunk. The chunk bounds what the library and the service hold at a time
// (bench/listing_bench.cpp measures both).
using Batch = ObjectBatch<1000>;
constexpr size_t kChunkSize = 1000;
static_assert(kChunkSize % Batch::kSize == 0, "a chunk takes whole batches");

// The listing's working state between its steps.
struct Listing {
    Listing(Outcome& o, ListFile& f, IEnumPortableDeviceObjectIDs* e, IPortableDeviceProperties* s,
            IPortableDeviceKeyCollection* k, IPortableDevicePropertiesBulk* b, BulkReader* r, DetailChunk& c,
            FirstFailure& ff, bool& a) noexcept
        : out(o), file(f), enumerator(e), service(s), keys(k), bulk(b), reader(r), chunk(c), firstFailure(ff),
          aborted(a) {}

    Outcome& out;
    ListFile& file;
    IEnumPortableDeviceObjectIDs* enumerator;
    IPortableDeviceProperties* service;
    IPortableDeviceKeyCollection* keys;
    IPortableDevicePropertiesBulk* bulk;  // null: every child is read alone
    BulkReader* reader;
    DetailChunk& chunk;
    FirstFailure& firstFailure;  // the end's: put back after the close
    bool& aborted;               // the end's: the outcome, whatever came before it
    Batch batch;
    BatchRequests requests;
    ObjectProperties properties;
    ObjectDates dates;
    DetailLine line;
    uint64_t enumerated = 0;
    uint64_t written = 0;

    // A failure the listing goes on after, or stops at: shown at once, the first one kept.
    void fail(HRESULT hr, const WCHAR* text) noexcept {
        out.FailedIf(true, hr, text);
        firstFailure.note(hr, text);
    }
    // The same for a failure that stops the listing: false, for the step's answer.
    bool stop(HRESULT hr, const WCHAR* text) noexcept {
        fail(hr, text);
        return false;
    }
    bool abortRequested() noexcept { return aborted = aborted || status::AbortRequested(); }

    void run(bool more) noexcept;
    bool fillChunk(bool& more) noexcept;
    bool readChunkInBulk() noexcept;
    bool writeChunk() noexcept;
    bool writeChild(size_t i) noexcept;
};

// Chunk after chunk: filled from the enumeration, read (in bulk where the service offers it),
// written. The chunk is left empty.
void Listing::run(bool more) noexcept {
    while (more) {
        chunk.clear();
        if (!fillChunk(more)) break;
        if (chunk.count() == 0) continue;
        if (bulk && !readChunkInBulk()) break;
        if (!writeChunk()) break;
    }
    chunk.clear();
}

// Batches until the chunk is full or the enumeration ends. False: stop at once (an abort); a
// failing Next ends the enumeration, and the children handed out before it are still written.
bool Listing::fillChunk(bool& more) noexcept {
    while (more && chunk.room() >= Batch::kSize) {
        if (abortRequested()) return false;
        bool retry = false;
        const HRESULT next = requests.next(enumerator, batch, retry);
        if (FAILED(next)) {
            fail(next, msg::kNext);
            more = false;
            break;
        }
        if (retry) continue;
        // S_FALSE says the children ran out, but a device that hands out fewer than asked may
        // say so early: only a batch that hands out nothing ends the enumeration, at the cost
        // of one request more.
        const ULONG count = batch.count();
        more = next == S_OK || count != 0;
        for (ULONG i = 0; i < count; ++i) chunk.add(batch.take(i));
        batch.clear();
        enumerated += count;
        status::SetObjectSize(enumerated);
    }
    return true;
}

// One bulk request for the chunk's nine keys, and the wait for its end. False: the listing
// stops (the request failed, or an abort cancelled it).
bool Listing::readChunkInBulk() noexcept {
    chunk.index();
    ComPtr<IPortableDevicePropVariantCollection> ids;
    HRESULT hr = CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IPortableDevicePropVariantCollection, ids.put_void());
    if (FAILED(hr) || !ids) return stop(FAILED(hr) ? hr : E_UNEXPECTED, msg::kIds);
    for (size_t i = 0; i < chunk.count(); ++i) {
        if (chunk.id(i) == nullptr) continue;  // counted, never handed out: written as the failure it is
        PROPVARIANT id = EmptyVariant();
        id.vt = VT_LPWSTR;
        id.pwszVal = const_cast<LPWSTR>(chunk.id(i));  // the collection copies it
        if (FAILED(hr = ids->Add(&id))) return stop(hr, msg::kAddId);
    }
    GUID context = GUID_NULL;
    if (FAILED(hr = bulk->QueueGetValuesByObjectList(ids.get(), keys, reader, &context)))
        return stop(hr, msg::kQueue);
    reader->begin(bulk, context, &chunk);
    if (FAILED(hr = bulk->Start(context))) {
        reader->abandon();
        return stop(hr, msg::kStart);
    }
    // Also after a cancel: until OnEnd the chunk is the reader's.
    const HRESULT ended = reader->wait();
    if (reader->cancelled() || abortRequested()) {
        aborted = true;
        return false;
    }
    if (FAILED(ended)) return stop(ended, msg::kEnd);
    return true;
}

void ReadDate(IPortableDeviceValues* set, uint8_t slot, WCHAR (&text)[kDateTextCapacity]) noexcept {
    text[0] = 0;
    UniquePropVariant value;
    if (set != nullptr && SUCCEEDED(set->GetValue(DetailKey(slot), value.get()))) DateText(*value.get(), text);
}

// One child's line: from what the bulk request gave it when that is all nine keys, else from a
// request of its own. False: the listing stops (an abort, or a line that cannot be written).
bool Listing::writeChild(size_t i) noexcept {
    if (abortRequested()) return false;
    const WCHAR* id = chunk.id(i);
    if (id == nullptr) {
        fail(E_UNEXPECTED, msg::kNext);  // counted but not handed out: the enumeration's fault
        return true;
    }
    DetailSources sources = chunk.sources(i);
    ComPtr<IPortableDeviceValues> alone;
    if (bulk == nullptr || !sources.complete()) {
        chunk.releaseSources(i);
        const HRESULT hr = service->GetValues(id, keys, alone.put());
        if (FAILED(hr) || !alone) {
            fail(FAILED(hr) ? hr : E_UNEXPECTED, msg::kGetValues);  // left out; the others go on
            return true;
        }
        sources.all(alone.get());
    }
    ReadPropertyValues(sources.properties(), properties);
    ReadDate(sources.set[DateModifiedSlot], DateModifiedSlot, dates.Modified);
    ReadDate(sources.set[DateCreatedSlot], DateCreatedSlot, dates.Created);
    chunk.releaseSources(i);
    if (!line.build(id, properties, dates)) return stop(E_OUTOFMEMORY, msg::kHeap);
    if (!file.writeLine(kLineFormat, line.text())) return false;  // the close reports it
    status::PublishBytesTransferred(++written);
    return true;
}

bool Listing::writeChunk() noexcept {
    for (size_t i = 0; i < chunk.count(); ++i)
        if (!writeChild(i)) return false;
    return true;
}

// The nine keys, in one collection for every request of the listing.
bool KeysFailed(Outcome& out, ComPtr<IPortableDeviceKeyCollection>& keys) noexcept {
    if (out.Failed(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IPortableDeviceKeyCollection, keys.put_void()),
                   keys, msg::kKeys))
        return true;
    for (uint8_t k = 0; k < kDetailSlots; ++k)
        if (out.Failed(keys->Add(DetailKey(k)), msg::kAddKey)) return true;
    return false;
}

// The bulk interface where the service offers one; a driver without it answers E_NOINTERFACE,
// and any other refusal is taken the same way: every child is then read alone.
void QueryBulk(IPortableDeviceProperties* service, ComPtr<IPortableDevicePropertiesBulk>& bulk) noexcept {
    if (FAILED(service->QueryInterface(IID_IPortableDevicePropertiesBulk, bulk.put_void()))) bulk.reset();
}

bool ReaderFailed(Outcome& out, ComPtr<BulkReader>& reader) noexcept {
    const auto made = BulkReader::Create(reader.put());
    if (out.FailedIf(made == BulkReader::NoMemory, E_OUTOFMEMORY, msg::kCallback)) return true;
    return out.FailedIf(made == BulkReader::NoEvent, E_OUTOFMEMORY, msg::kEvent);
}

// An abort is the outcome whatever came before it, as for a transfer.
void RecordAbort(Outcome& out, FirstFailure& firstFailure) noexcept {
    out.FailedIf(true, kAborted, msg::kAbort);
    firstFailure.replace(kAborted, msg::kAbort);
}

}  // namespace

void GetObjectDetails(const WCHAR* parentObjectId, const WCHAR* detailListPath) noexcept {
    Outcome out;
    DetailChunk chunk;
    FirstFailure firstFailure;
    bool aborted = false;
    // Released after the end in the reverse order: reader, bulk, keys, service, enumerator,
    // content.
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IEnumPortableDeviceObjectIDs> enumerator;
    ComPtr<IPortableDeviceProperties> service;
    ComPtr<IPortableDeviceKeyCollection> keys;
    ComPtr<IPortableDevicePropertiesBulk> bulk;
    ComPtr<BulkReader> reader;
    ListFile file;
    const ScopeEnd end([&]() noexcept {
        file.closeInto(out, msg::kListFile);
        if (aborted) RecordAbort(out, firstFailure);
        firstFailure.restore();
        out.End();
    });

    bool more = false;
    if (ListingOpeningFailed(out, content, enumerator, parentObjectId, msg::kOpening, msg::kEnumObjects, more)) return;
    const HRESULT opened = out.Result();  // the opening's, again once the steps below are done
    if (out.Failed(content->Properties(service.put()), service, msg::kProperties)) return;
    if (KeysFailed(out, keys)) return;
    QueryBulk(service.get(), bulk);
    if (bulk && ReaderFailed(out, reader)) return;
    if (out.FailedIf(!chunk.allocate(kChunkSize), E_OUTOFMEMORY, msg::kHeap)) return;
    out.SetResult(opened);

    if (file.openFailed(out, detailListPath, msg::kListFile)) return;
    status::SetObjectSize(0);
    status::PublishBytesTransferred(0);

    Listing listing(out, file, enumerator.get(), service.get(), keys.get(), bulk.get(), reader.get(), chunk,
                    firstFailure, aborted);
    listing.run(more);
}

}  // namespace qel
