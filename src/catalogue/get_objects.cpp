// QelMtp_GetObjects: the direct children of one object of the current device into the
// object list file, one line per readable child, written as soon as the child is read.
// Memory does not grow with the number of children: one batch of ten IDs and one reused
// property storage. A TAB, CR or LF in a name or persistent unique ID is written as U+FFFD, so
// that every row keeps its eight fields; IDs go out exactly as the device handed them out.
#include "catalogue/catalogue.h"

#include "catalogue/first_failure.h"
#include "catalogue/listing_opening.h"
#include "catalogue/object_batch.h"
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
// A child whose reader could not even make its key collection: the reader writes no text.
constexpr WCHAR kKeyCollection[] =
    QEL_TEXT("GetObjects:ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection");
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

using Batch = ObjectBatch<10>;  // ten IDs per Next request

bool WriteObjectLine(ListFile& file, const WCHAR* objectId, ObjectProperties& p) noexcept {
    MaskFieldBreaks(p.Name);
    MaskFieldBreaks(p.PersistentUniqueId);
    return file.writeLine(kLineFormat, objectId, p.IsFolder ? kFolder : kFile, p.Name, p.ParentId, p.PersistentUniqueId,
                   p.ContentType, p.Format, static_cast<unsigned long long>(p.Size));
}

}  // namespace

void GetObjects(const WCHAR* parentObjectId, const WCHAR* listFilePath) noexcept {
    Outcome out;
    ObjectProperties properties;  // zero-filled, flag false, size 0; reused for every child
    Batch batch;
    BatchRequests requests;
    FirstFailure firstFailure;  // the first unreadable child, whatever the later ones store
    // Released after the end in the reverse order: enumerator, content.
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IEnumPortableDeviceObjectIDs> enumerator;
    ListFile file;
    const ScopeEnd end([&]() noexcept {
        file.closeInto(out, msg::kListFile);
        firstFailure.restore();
        out.End();
    });

    bool more = false;
    if (ListingOpeningFailed(out, content, enumerator, parentObjectId, msg::kOpening, msg::kEnumObjects, more)) return;

    // Only now, so that the failures above leave a file at the path as it was. A null path
    // never reaches the runtime.
    if (out.FailedIf(listFilePath == nullptr, E_POINTER, msg::kOpenFile)) return;
    if (out.FailedIf(!file.open(listFilePath), msg::kOpenFile)) return;

    // A failure of the enumeration is shown at once: the listing is incomplete, the lines
    // written stay.
    bool writing = true;  // false once a line could not be printed: the close reports it
    while (more) {
        bool retry = false;
        const HRESULT next = requests.next(enumerator.get(), batch, retry);
        if (FAILED(next)) {
            out.FailAtOnce(next, msg::kNext);
            return;
        }
        if (retry) continue;
        more = next == S_OK;
        const ULONG count = batch.count();
        // After a child that could not be read, the rest of its batch still goes out, no batch
        // after it.
        for (ULONG i = 0; i < count && writing; ++i) {
            const WCHAR* failedStep = nullptr;
            if (batch.ids[i] == nullptr) {
                // Counted but not handed out: the enumeration's fault.
                out.FailAtOnce(E_UNEXPECTED, msg::kNext);
                firstFailure.note(status::StoredHresult(), msg::kNext);
                more = false;
            } else if (ReadObjectProperties(batch.ids[i], content.copy(), properties, &failedStep)) {
                writing = WriteObjectLine(file, batch.ids[i], properties);
            } else {
                // The reader stored its failure and wrote its text, but for the one step that has none.
                if (failedStep == nullptr) {
                    failedStep = msg::kKeyCollection;
                    status::WriteMessage(failedStep);
                }
                out.FailWithoutText();
                firstFailure.note(status::StoredHresult(), failedStep);
                more = false;
            }
            batch.free(i);
        }
        more = more && writing;
        batch.clear();
    }
}

}  // namespace qel
