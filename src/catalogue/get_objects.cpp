// QelMtp_GetObjects: the direct children of one object of the current device into the
// object list file, one line per readable child, written as soon as the child is read.
// Memory does not grow with the number of children: one batch of ten IDs and one reused
// property storage.
#include "catalogue/catalogue.h"
#include "catalogue/object_properties.h"
#include "device/current_device.h"
#include "device/list_file.h"
#include "status/status_record.h"

namespace qel {

namespace {

namespace msg {
constexpr WCHAR kNoDevice[] = QEL_TEXT("GetObjects:IPortableDevice:NULL");
constexpr WCHAR kContent[] = QEL_TEXT("GetObjects:IPortableDevice:Content");
constexpr WCHAR kEnumObjects[] = QEL_TEXT("GetObjects:IPortableDevice:Content:EnumObjects");
constexpr WCHAR kNext[] = QEL_TEXT("GetObjects:IPortableDevice:Content:EnumObjects:Next");
constexpr WCHAR kOpenFile[] = QEL_TEXT("GetObjects:_wfopen");
constexpr WCHAR kPrint[] = QEL_TEXT("GetObjects:fwprintf");
constexpr WCHAR kFlush[] = QEL_TEXT("GetObjects:fflush");
constexpr WCHAR kClose[] = QEL_TEXT("GetObjects:fclose");
constexpr ListFileTexts kListFile{kPrint, kFlush, kClose};
}  // namespace msg

// ID, kind, name, parent ID, persistent unique ID, content type, format, size.
constexpr WCHAR kLineFormat[] = QEL_TEXT("%ls\t%ls\t%ls\t%ls\t%ls\t%ls\t%ls\t%llu\n");
constexpr WCHAR kFolder[] = QEL_TEXT("FOLDER");
constexpr WCHAR kFile[] = QEL_TEXT("FILE");

constexpr ULONG kBatchSize = 10;
// Ends the batch loop after a child that could not be read; the rest of its batch is still
// handled.
constexpr HRESULT kStopListing = -1;
// Ends the batch loop at once: the list file failed.
constexpr HRESULT kStopWriting = -2;
// S_OK says a batch was filled. One that hands out nothing is asked again like any full batch,
// but a device that keeps doing so would keep the listing going for ever: that many in a row
// end it as the enumeration's failure.
constexpr unsigned kEmptyBatchLimit = 16;

// The IDs of one Next request. Every slot the service filled is freed through the task
// memory holder, also slots past a misreported count, so no ID outlives the batch.
struct ObjectBatch {
    LPWSTR ids[kBatchSize] = {};
    ULONG fetched = 0;

    ObjectBatch() noexcept = default;
    ~ObjectBatch() { clear(); }
    ObjectBatch(const ObjectBatch&) = delete;
    ObjectBatch& operator=(const ObjectBatch&) = delete;

    void free(ULONG slot) noexcept {
        TaskMem<WCHAR> id(ids[slot]);
        ids[slot] = nullptr;
        id.reset();
    }
    void clear() noexcept {
        for (ULONG i = 0; i < kBatchSize; ++i) free(i);
        fetched = 0;
    }
    // A device may report more than it was asked for: never more than the slots.
    ULONG count() const noexcept { return fetched < kBatchSize ? fetched : kBatchSize; }
};

bool WriteObjectLine(ListFile& file, const WCHAR* objectId, const ObjectProperties& p) noexcept {
    return file.writeLine(kLineFormat, objectId, p.IsFolder ? kFolder : kFile, p.Name, p.ParentId, p.PersistentUniqueId,
                   p.ContentType, p.Format, static_cast<unsigned long long>(p.Size));
}

// The enumeration's failure replaces what the field holds, unless that is a failure already
// (the first failure wins, as the end rule would keep it).
void ReportEnumerationFailure(HRESULT failure) noexcept {
    status::WriteMessage(msg::kNext);
    if (Status().hresult.load(std::memory_order_relaxed) >= 0) status::StoreHresult(failure);
}

}  // namespace

void GetObjects(const WCHAR* parentObjectId, const WCHAR* listFilePath) noexcept {
    StatusCode outcome = StatusNone;
    HRESULT result = S_OK;
    ObjectProperties properties;  // zero-filled, flag false, size 0; reused for every child
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IEnumPortableDeviceObjectIDs> enumerator;
    ObjectBatch batch;
    ListFile file;

    do {
        IPortableDevice* device = CurrentDevice().get();
        if (!device) {
            status::WriteMessage(msg::kNoDevice);
            outcome = StatusError;
            break;
        }

        result = device->Content(content.put());
        if (SUCCEEDED(result) && !content) result = E_UNEXPECTED;
        if (FAILED(result)) {
            status::WriteMessage(msg::kContent);
            outcome = StatusError;
            break;
        }

        HRESULT enumResult = content->EnumObjects(0, parentObjectId, nullptr, enumerator.put());
        if (SUCCEEDED(enumResult) && !enumerator) enumResult = E_UNEXPECTED;
        if (FAILED(enumResult)) {
            result = enumResult;
            status::WriteMessage(msg::kEnumObjects);
            outcome = StatusError;
            break;
        }

        // Only now, so that the failures above leave a file at the path as it was. A null path
        // never reaches the runtime.
        if (!file.open(listFilePath)) {
            if (listFilePath == nullptr) result = E_POINTER;
            status::WriteMessage(msg::kOpenFile);
            outcome = StatusError;
            break;
        }

        // Another success code from EnumObjects gives a file without lines.
        HRESULT loop = enumResult;
        unsigned emptyBatches = 0;
        while (loop == S_OK) {
            batch.clear();
            loop = enumerator->Next(kBatchSize, batch.ids, &batch.fetched);
            if (FAILED(loop)) {
                // The listing is incomplete: say so. The lines written stay.
                ReportEnumerationFailure(loop);
                result = loop;
                outcome = StatusError;
                break;
            }
            const ULONG count = batch.count();
            if (loop == S_OK && count == 0) {
                if (++emptyBatches < kEmptyBatchLimit) continue;
                ReportEnumerationFailure(E_UNEXPECTED);  // the listing is incomplete
                result = E_UNEXPECTED;
                outcome = StatusError;
                break;
            }
            emptyBatches = 0;
            // A line that cannot be printed ends the listing; the close reports it.
            for (ULONG i = 0; i < count && loop != kStopWriting; ++i) {
                if (batch.ids[i] == nullptr) {
                    // Counted but not handed out: a child that cannot be read, and the
                    // enumeration's fault.
                    ReportEnumerationFailure(E_UNEXPECTED);
                    result = E_UNEXPECTED;
                    outcome = StatusError;
                    loop = kStopListing;
                } else if (ReadObjectProperties(batch.ids[i], content.copy(), properties)) {
                    if (!WriteObjectLine(file, batch.ids[i], properties)) loop = kStopWriting;
                } else {
                    outcome = StatusError;
                    loop = kStopListing;  // the rest of this batch still goes out, no batch after it
                }
                batch.free(i);
            }
            batch.clear();
        }
    } while (false);

    // A list that did not reach the disk is no list: the lines written stay, the host is told,
    // unless the listing had failed before (the first failure is the one reported).
    if (!file.close() && outcome != StatusError) {
        result = file.failureResult();
        status::WriteMessage(file.failureText(msg::kListFile));
        outcome = StatusError;
    }
    status::RecordEnd(outcome, result);
    enumerator.reset();
    content.reset();
}

}  // namespace qel
