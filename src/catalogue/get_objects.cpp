// QelMtp_GetObjects: the direct children of one object of the current device into the
// object list file, one line per readable child, written as soon as the child is read.
// Memory does not grow with the number of children: one batch of ten IDs and one reused
// property storage.
#include "catalogue/catalogue.h"

#include <utility>

#include "catalogue/object_properties.h"
#include "device/current_device.h"
#include "device/list_file.h"
#include "status/outcome.h"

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
constexpr OpeningTexts kOpening{kNoDevice, kContent};
}  // namespace msg

// ID, kind, name, parent ID, persistent unique ID, content type, format, size.
constexpr WCHAR kLineFormat[] = QEL_TEXT("%ls\t%ls\t%ls\t%ls\t%ls\t%ls\t%ls\t%llu\n");
constexpr WCHAR kFolder[] = QEL_TEXT("FOLDER");
constexpr WCHAR kFile[] = QEL_TEXT("FILE");

constexpr ULONG kBatchSize = 10;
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

}  // namespace

void GetObjects(const WCHAR* parentObjectId, const WCHAR* listFilePath) noexcept {
    Outcome out;
    ObjectProperties properties;  // zero-filled, flag false, size 0; reused for every child
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IEnumPortableDeviceObjectIDs> enumerator;
    ObjectBatch batch;
    ListFile file;

    do {
        if (OpeningFailed(out, content, msg::kOpening)) break;
        // The local result stays the opening's: another success code from EnumObjects than S_OK
        // only says that the file gets no lines.
        const HRESULT opened = out.hr;
        if (out.Failed(content->EnumObjects(0, parentObjectId, nullptr, enumerator.put()), enumerator,
                       msg::kEnumObjects))
            break;
        bool more = std::exchange(out.hr, opened) == S_OK;

        // Only now, so that the failures above leave a file at the path as it was. A null path
        // never reaches the runtime.
        if (out.FailedIf(listFilePath == nullptr, E_POINTER, msg::kOpenFile)) break;
        if (out.FailedIf(!file.open(listFilePath), msg::kOpenFile)) break;

        // A failure of the enumeration is shown at once: the listing is incomplete, the lines
        // written stay.
        bool writing = true;  // false once a line could not be printed: the close reports it
        unsigned emptyBatches = 0;
        while (more) {
            batch.clear();
            const HRESULT next = enumerator->Next(kBatchSize, batch.ids, &batch.fetched);
            if (FAILED(next)) {
                out.FailAtOnce(next, msg::kNext);
                break;
            }
            more = next == S_OK;
            const ULONG count = batch.count();
            if (more && count == 0) {
                if (++emptyBatches < kEmptyBatchLimit) continue;
                out.FailAtOnce(E_UNEXPECTED, msg::kNext);
                break;
            }
            emptyBatches = 0;
            // After a child that could not be read, the rest of its batch still goes out, no
            // batch after it.
            for (ULONG i = 0; i < count && writing; ++i) {
                if (batch.ids[i] == nullptr) {
                    // Counted but not handed out: the enumeration's fault.
                    out.FailAtOnce(E_UNEXPECTED, msg::kNext);
                    more = false;
                } else if (ReadObjectProperties(batch.ids[i], content.copy(), properties)) {
                    writing = WriteObjectLine(file, batch.ids[i], properties);
                } else {
                    out.FailWithoutText();
                    more = false;
                }
                batch.free(i);
            }
            more = more && writing;
            batch.clear();
        }
    } while (false);

    // A list that did not reach the disk is no list: the lines written stay, the host is told,
    // unless the listing had failed before (the first failure is the one reported).
    const bool written = file.close();
    out.FailedIf(!written && !out.IsError(), file.failureResult(), file.failureText(msg::kListFile));
    out.End();
    enumerator.reset();
    content.reset();
}

}  // namespace qel
