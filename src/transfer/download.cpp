// QelMtp_DownloadFile: the data of one device object into a local file.
#include "catalogue/object_properties.h"
#include "device/current_device.h"
#include "platform/holders.h"
#include "status/status_record.h"
#include "transfer/stream_copy.h"
#include "transfer/transfer.h"

namespace qel {

namespace {

constexpr WCHAR kNoDevice[] = QEL_TEXT("DownloadFile:IPortableDevice:NULL");
constexpr WCHAR kContent[] = QEL_TEXT("DownloadFile:IPortableDevice:Content");
constexpr WCHAR kReadObjectProperties[] = QEL_TEXT("DownloadFile:ReadObjectProperties");
constexpr WCHAR kTransfer[] = QEL_TEXT("DownloadFile:IPortableDevice:Content:Transfer:IPortableDeviceResources");
constexpr WCHAR kGetStream[] =
    QEL_TEXT("DownloadFile:IPortableDevice:Content:Transfer:IPortableDeviceResources:GetStream");
constexpr WCHAR kCreateFile[] = QEL_TEXT("DownloadFile:SHCreateStreamOnFile");
constexpr WCHAR kStreamCopy[] = QEL_TEXT("DownloadFile:StreamCopy");

}  // namespace

void DownloadFile(const WCHAR* objectId, const WCHAR* localPath) noexcept {
    StatusCode outcome = StatusNone;
    HRESULT hr = S_OK;
    ComPtr<IStream> fileStream;
    ComPtr<IStream> deviceStream;
    ComPtr<IPortableDeviceResources> resources;
    ComPtr<IPortableDeviceContent> content;
    DWORD optimalTransferSize = 0;

    // A step's failure: its message, and E_UNEXPECTED for a success without the reference.
    auto failed = [&](bool obtained, const WCHAR* message) noexcept {
        if (SUCCEEDED(hr) && !obtained) hr = E_UNEXPECTED;
        if (SUCCEEDED(hr)) return false;
        status::WriteMessage(message);
        outcome = StatusError;
        return true;
    };

    do {
        IPortableDevice* device = CurrentDevice().get();
        if (!device) {
            status::WriteMessage(kNoDevice);
            outcome = StatusError;
            break;
        }

        hr = device->Content(content.put());
        if (failed(static_cast<bool>(content), kContent)) break;

        {
            // Only the size is kept; the rest of the properties is the listing's business.
            ObjectProperties properties;
            if (!ReadObjectProperties(objectId, content.copy(), properties)) {
                status::WriteMessageIfEmpty(kReadObjectProperties);
                outcome = StatusError;
                break;
            }
            status::SetObjectSize(properties.Size);
        }

        hr = content->Transfer(resources.put());
        if (failed(static_cast<bool>(resources), kTransfer)) break;

        hr = resources->GetStream(objectId, WPD_RESOURCE_DEFAULT, STGM_READ, &optimalTransferSize,
                                  deviceStream.put());
        if (failed(static_cast<bool>(deviceStream), kGetStream)) break;

        // The local file is created only here, so that every earlier failure leaves an
        // existing file as it was. A null path never reaches the shell.
        if (!localPath)
            hr = E_POINTER;
        else
            hr = SHCreateStreamOnFileW(localPath, STGM_CREATE | STGM_WRITE, fileStream.put());
        if (failed(static_cast<bool>(fileStream), kCreateFile)) break;

        hr = StreamCopy(fileStream.get(), deviceStream.get(), optimalTransferSize);
        if (FAILED(hr)) {
            status::WriteMessageIfEmpty(kStreamCopy);
            outcome = StatusError;
        }
    } while (false);

    status::RecordEnd(outcome, hr);
    fileStream.reset();
    deviceStream.reset();
    resources.reset();
    content.reset();
}

}  // namespace qel
