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
QEL_LISTING_MESSAGES("GetObjects");
// A child whose reader could not even make its key collection: the reader writes no text.
constexpr WCHAR kKeyCollection[] =
    QEL_TEXT("GetObjects:ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection");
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

// The listing's working state between its batches; the holders stay the operation's.
struct Listing {
    Outcome& out;
    ListFile& file;
    ComPtr<IPortableDeviceContent>& content;
    ObjectProperties& properties;
    FirstFailure& firstFailure;
    bool writing = true;  // false once a line could not be printed: the close reports it

    bool writeBatch(Batch& batch, bool more) noexcept;
    bool writeChild(const WCHAR* id) noexcept;
    bool stop(const WCHAR* step) noexcept;
};

// The children of one batch in enumeration order, each ID freed once its line is out. After a
// child that could not be read, the rest of its batch still goes out, no batch after it; after
// a line that could not be printed, nothing more. True when another batch is to be asked for
// (`more`: this one was not the last).
bool Listing::writeBatch(Batch& batch, bool more) noexcept {
    const ULONG count = batch.count();
    for (ULONG i = 0; i < count && writing; ++i) {
        if (!writeChild(batch.ids[i])) more = false;
        batch.free(i);
    }
    batch.clear();
    return more && writing;
}

// One child's line. False when the child could not be read: no batch after this one.
bool Listing::writeChild(const WCHAR* id) noexcept {
    if (id == nullptr) {
        // Counted but not handed out: the enumeration's fault.
        out.FailAtOnce(E_UNEXPECTED, msg::kNext);
        return stop(msg::kNext);
    }
    const WCHAR* failedStep = nullptr;
    if (ReadObjectProperties(id, content.copy(), properties, &failedStep)) {
        writing = WriteObjectLine(file, id, properties);
        return true;
    }
    // The reader stored its failure and wrote its text, but for the one step that has none.
    if (failedStep == nullptr) {
        failedStep = msg::kKeyCollection;
        status::WriteMessage(failedStep);
    }
    out.FailWithoutText();
    return stop(failedStep);
}

// An unreadable child: its cause is what the record holds now, kept for the end.
bool Listing::stop(const WCHAR* step) noexcept {
    firstFailure.note(status::StoredHresult(), step);
    return false;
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
    if (file.openFailed(out, listFilePath, msg::kListFile)) return;

    // A failure of the enumeration is shown at once: the listing is incomplete, the lines
    // written stay.
    Listing listing{out, file, content, properties, firstFailure};
    while (more) {
        bool retry = false;
        const HRESULT next = requests.next(enumerator.get(), batch, retry);
        if (FAILED(next)) {
            out.FailAtOnce(next, msg::kNext);
            return;
        }
        if (retry) continue;
        more = listing.writeBatch(batch, next == S_OK);
    }
}

}  // namespace qel
