// QelMtp_UploadFile: a local file onto the device as a new file object under a parent.
#include "device/current_device.h"
#include "platform/holders.h"
#include "status/outcome.h"
#include "transfer/stream_copy.h"
#include "transfer/transfer.h"
#include "transfer/upload_properties.h"

namespace qel {

namespace {

namespace msg {
QEL_OPENING_MESSAGES("UploadFile");
constexpr WCHAR kOpenFile[] = QEL_TEXT("UploadFile:SHCreateStreamOnFile");
constexpr WCHAR kProperties[] = QEL_TEXT("UploadFile:GetRequiredPropertiesForContentType");
constexpr WCHAR kCreateObject[] = QEL_TEXT("UploadFile:IPortableDevice:CreateObjectWithPropertiesAndData");
constexpr WCHAR kDataStream[] =
    QEL_TEXT("UploadFile:IPortableDevice:CreateObjectWithPropertiesAndData:IStream:QueryInterface");
constexpr WCHAR kStreamCopy[] = QEL_TEXT("UploadFile:StreamCopy");
constexpr WCHAR kCommit[] = QEL_TEXT("UploadFile:IPortableDeviceDataStream:Commit");
}  // namespace msg

}  // namespace

void UploadFile(const WCHAR* parentObjectId, const WCHAR* namePath, const WCHAR* localPath) noexcept {
    Outcome out;
    // Released after the end in the reverse order: createdStream, content, properties,
    // dataStream, fileStream.
    ComPtr<IStream> fileStream;
    ComPtr<IPortableDeviceDataStream> dataStream;
    ComPtr<IPortableDeviceValues> properties;
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IStream> createdStream;
    // An object that was begun but not committed is abandoned with Revert, as the platform
    // asks: a data stream released without it may leave a partial object on the device. The
    // outcome is already decided, so Revert's own result is not recorded.
    const ScopeEnd end([&]() noexcept {
        if (out.IsError() && createdStream) createdStream->Revert();
        out.End();
    });
    DWORD optimalTransferSize = 0;

    if (OpeningFailed(out, content, msg::kOpening)) return;

    // A null path never reaches the shell.
    if (out.FailedIf(!localPath, E_POINTER, msg::kOpenFile)) return;
    if (out.Failed(SHCreateStreamOnFileW(localPath, STGM_READ, fileStream.put()), fileStream, msg::kOpenFile)) return;

    if (out.InnerFailed(GetRequiredPropertiesForContentType(parentObjectId, namePath, fileStream.get(), properties.put()),
                        msg::kProperties))
        return;

    // Nothing on the device exists before this call; no cookie is asked for.
    if (out.Failed(content->CreateObjectWithPropertiesAndData(properties.get(), createdStream.put(),
                                                              &optimalTransferSize, nullptr),
                   createdStream, msg::kCreateObject))
        return;
    if (out.Failed(createdStream->QueryInterface(IID_IPortableDeviceDataStream, dataStream.put_void()), dataStream,
                   msg::kDataStream))
        return;

    // A failed or aborted copy is never committed: the end abandons the object.
    if (out.InnerFailed(StreamCopy(dataStream.get(), fileStream.get(), optimalTransferSize), msg::kStreamCopy)) return;
    out.Failed(dataStream->Commit(STGC_DEFAULT), msg::kCommit);
}

}  // namespace qel
