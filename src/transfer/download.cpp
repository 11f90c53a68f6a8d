// QelMtp_DownloadFile: the data of one device object into a local file.
#include "catalogue/object_properties.h"
#include "device/current_device.h"
#include "platform/holders.h"
#include "status/outcome.h"
#include "transfer/stream_copy.h"
#include "transfer/transfer.h"

namespace qel {

namespace {

namespace msg {
QEL_OPENING_MESSAGES("DownloadFile");
constexpr WCHAR kReadObjectProperties[] = QEL_TEXT("DownloadFile:ReadObjectProperties");
constexpr WCHAR kTransfer[] = QEL_TEXT("DownloadFile:IPortableDevice:Content:Transfer:IPortableDeviceResources");
constexpr WCHAR kGetStream[] =
    QEL_TEXT("DownloadFile:IPortableDevice:Content:Transfer:IPortableDeviceResources:GetStream");
constexpr WCHAR kCreateFile[] = QEL_TEXT("DownloadFile:SHCreateStreamOnFile");
constexpr WCHAR kStreamCopy[] = QEL_TEXT("DownloadFile:StreamCopy");
}  // namespace msg

}  // namespace

void DownloadFile(const WCHAR* objectId, const WCHAR* localPath) noexcept {
    Outcome out;
    // Released after the end in the reverse order: fileStream, deviceStream, resources, content.
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IPortableDeviceResources> resources;
    ComPtr<IStream> deviceStream;
    ComPtr<IStream> fileStream;
    const auto end = out.EndAtScope();
    DWORD optimalTransferSize = 0;

    if (OpeningFailed(out, content, msg::kOpening)) return;

    {
        // Only the size is kept; the rest of the properties is the listing's business.
        ObjectProperties properties;
        if (out.InnerFalse(ReadObjectProperties(objectId, content.copy(), properties), msg::kReadObjectProperties))
            return;
        status::SetObjectSize(properties.Size);
    }

    if (out.Failed(content->Transfer(resources.put()), resources, msg::kTransfer)) return;
    if (out.Failed(resources->GetStream(objectId, WPD_RESOURCE_DEFAULT, STGM_READ, &optimalTransferSize,
                                        deviceStream.put()),
                   deviceStream, msg::kGetStream))
        return;

    // The local file is created only here, so that every earlier failure leaves an existing
    // file as it was. A null path never reaches the shell.
    if (out.FailedIf(!localPath, E_POINTER, msg::kCreateFile)) return;
    if (out.Failed(SHCreateStreamOnFileW(localPath, STGM_CREATE | STGM_WRITE, fileStream.put()), fileStream,
                   msg::kCreateFile))
        return;

    out.InnerFailed(StreamCopy(fileStream.get(), deviceStream.get(), optimalTransferSize), msg::kStreamCopy);
}

}  // namespace qel
