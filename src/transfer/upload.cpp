// QelMtp_UploadFile: a local file onto the device as a new file object under a parent.
#include "device/current_device.h"
#include "platform/holders.h"
#include "status/status_record.h"
#include "transfer/stream_copy.h"
#include "transfer/transfer.h"
#include "transfer/upload_properties.h"

namespace qel {

namespace {

constexpr WCHAR kNoDevice[] = QEL_TEXT("UploadFile:IPortableDevice:NULL");
constexpr WCHAR kContent[] = QEL_TEXT("UploadFile:IPortableDevice:Content");
constexpr WCHAR kOpenFile[] = QEL_TEXT("UploadFile:SHCreateStreamOnFile");
constexpr WCHAR kProperties[] = QEL_TEXT("UploadFile:GetRequiredPropertiesForContentType");
constexpr WCHAR kCreateObject[] = QEL_TEXT("UploadFile:IPortableDevice:CreateObjectWithPropertiesAndData");
constexpr WCHAR kDataStream[] =
    QEL_TEXT("UploadFile:IPortableDevice:CreateObjectWithPropertiesAndData:IStream:QueryInterface");
constexpr WCHAR kStreamCopy[] = QEL_TEXT("UploadFile:StreamCopy");
constexpr WCHAR kCommit[] = QEL_TEXT("UploadFile:IPortableDeviceDataStream:Commit");

}  // namespace

void UploadFile(const WCHAR* parentObjectId, const WCHAR* namePath, const WCHAR* localPath) noexcept {
    StatusCode outcome = StatusNone;
    HRESULT hr = S_OK;
    ComPtr<IStream> createdStream;
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IPortableDeviceValues> properties;
    ComPtr<IPortableDeviceDataStream> dataStream;
    ComPtr<IStream> fileStream;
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

        // A null path never reaches the shell.
        if (!localPath)
            hr = E_POINTER;
        else
            hr = SHCreateStreamOnFileW(localPath, STGM_READ, fileStream.put());
        if (failed(static_cast<bool>(fileStream), kOpenFile)) break;

        hr = GetRequiredPropertiesForContentType(parentObjectId, namePath, fileStream.get(), properties.put());
        if (FAILED(hr)) {
            status::WriteMessageIfEmpty(kProperties);
            outcome = StatusError;
            break;
        }

        // Nothing on the device exists before this call; no cookie is asked for.
        hr = content->CreateObjectWithPropertiesAndData(properties.get(), createdStream.put(), &optimalTransferSize,
                                                        nullptr);
        if (failed(static_cast<bool>(createdStream), kCreateObject)) break;

        hr = createdStream->QueryInterface(IID_IPortableDeviceDataStream, dataStream.put_void());
        if (failed(static_cast<bool>(dataStream), kDataStream)) break;

        hr = StreamCopy(dataStream.get(), fileStream.get(), optimalTransferSize);
        if (FAILED(hr)) {
            // A failed or aborted copy is never committed: the end abandons the object.
            status::WriteMessageIfEmpty(kStreamCopy);
            outcome = StatusError;
            break;
        }

        hr = dataStream->Commit(STGC_DEFAULT);
        if (failed(true, kCommit)) break;
    } while (false);

    // An object that was begun but not committed is abandoned with Revert, as the platform
    // asks: a data stream released without it may leave a partial object on the device. The
    // outcome is already decided, so Revert's own result is not recorded.
    if (outcome == StatusError && createdStream) createdStream->Revert();
    status::RecordEnd(outcome, hr);
    createdStream.reset();
    content.reset();
    properties.reset();
    dataStream.reset();
    fileStream.reset();
}

}  // namespace qel
