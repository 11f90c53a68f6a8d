// IPortableDeviceDataStream: the read stream of GetStream and the write stream of
// CreateObjectWithPropertiesAndData, whose object appears only on Commit.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/seams.h"
#include "../core/world.h"
#include "service_object.h"

namespace sim::service {
namespace {

// Carries an object's bytes in one direction, chosen by the constructor and kept in upload_. A
// read stream pulls from source_ at position_, which Seek can move. A write stream appends to
// sink_ and counts in written_, until Commit passes request and sink to the store and receives the
// new object's ID. Cancel, or Revert on an upload, drops the sink instead, and the destructor
// deals with an upload left open. committed_ and cancelled_ are tested before the sink is used,
// because it is gone once either is set.
const CallSpec kRead{"IPortableDeviceDataStream::Read", FitHresult | FitFail | FitSFalse | FitCount};
const CallSpec kWrite{"IPortableDeviceDataStream::Write", FitHresult | FitFail | FitSFalse | FitCount};
const CallSpec kSeek{"IPortableDeviceDataStream::Seek", FitHresult | FitFail};
const CallSpec kSetSize{"IPortableDeviceDataStream::SetSize", FitHresult | FitFail};
const CallSpec kCopyTo{"IPortableDeviceDataStream::CopyTo", FitHresult | FitFail};
const CallSpec kCommit{"IPortableDeviceDataStream::Commit", FitHresult | FitFail};
const CallSpec kRevert{"IPortableDeviceDataStream::Revert", FitHresult | FitFail};
const CallSpec kLockRegion{"IPortableDeviceDataStream::LockRegion", FitHresult | FitFail};
const CallSpec kUnlockRegion{"IPortableDeviceDataStream::UnlockRegion", FitHresult | FitFail};
const CallSpec kStat{"IPortableDeviceDataStream::Stat", FitHresult | FitFail | FitNull};
const CallSpec kClone{"IPortableDeviceDataStream::Clone", FitHresult | FitFail};
const CallSpec kGetObjectID{"IPortableDeviceDataStream::GetObjectID", FitHresult | FitFail | FitNull};
const CallSpec kCancel{"IPortableDeviceDataStream::Cancel", FitHresult | FitFail};

// The pause of QelMtpSim_SetStreamDelay, taken before the call holds the world lock, so that
// other threads (an abort, a progress poll, the control API) go on meanwhile.
void StreamPause() {
    // The delay is read afresh for each call, so a change takes effect from the next Read or
    // Write; 0 skips the sleep.
    if (uint32_t us = StreamDelayMicroseconds()) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Lists the two base interfaces as well, so that a caller can query for ISequentialStream or
// IStream and reach this same object.
class DataStream final : public ComObject<DataStream, DeviceObject, IPortableDeviceDataStream, IID_ISequentialStream, IID_IStream, IID_IPortableDeviceDataStream> {
public:
    DataStream(std::shared_ptr<Session> session, std::u16string objectId, std::unique_ptr<ReadSource> source)
        : ComObject("IPortableDeviceDataStream", std::move(session)),
          upload_(false),
          objectId_(std::move(objectId)),
          source_(std::move(source)) {
        // Both constructors add one and the destructor takes one away, so the counter shows the
        // streams now alive.
        CounterAdd(Counter::Streams, 1);
    }
    // objectId_ stays empty here, since the object gets its ID from the store at Commit.
    DataStream(std::shared_ptr<Session> session, CreateRequest request, std::unique_ptr<UploadSink> sink)
        : ComObject("IPortableDeviceDataStream", std::move(session)),
          upload_(true),
          request_(std::move(request)),
          sink_(std::move(sink)) {
        CounterAdd(Counter::Streams, 1);
    }
    ~DataStream() override {
        // Has to run in the destructor's body: request_ and sink_ are still alive here and are
        // destroyed only after it.
        keepAbandonedUpload();
        CounterAdd(Counter::Streams, -1);  // an upload neither committed nor kept goes with the sink
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* read) override {
        StreamPause();
        return Run(kRead, this, [&](Call& call) {
            call.arg("wanted", static_cast<uint64_t>(wanted));
            if (read) *read = 0;
            if (!buffer) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // The direction is tested first because source_ is null on an upload.
            if (upload_) return call.result(kStgAccessDenied);
            if (cancelled_) return call.result(kCancelled);
            uint32_t got = 0;
            if (FAILED(hr = source_->read(position_, buffer, wanted, &got))) return call.result(hr);
            // An injected count can make the device report fewer bytes than the source gave. If
            // 4096 were read and 1000 reported, position_ moves by 1000 and the next Read delivers
            // the rest again. The minimum keeps position_ from passing the bytes really read when
            // the reported count is larger.
            uint32_t reported = call.inject().reportCount(got);
            got = std::min(got, reported);
            position_ += got;
            CounterAdd(Counter::BytesRead, got);
            call.transferred(got);
            if (read) *read = reported;
            call.arg("read", static_cast<uint64_t>(reported));
            // Reaching the end is no error: Read answers S_OK with a count of 0. The injection can
            // still replace that answer, after the position has moved.
            return call.result(call.inject().replace(S_OK));
        });
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
        StreamPause();
        return Run(kWrite, this, [&](Call& call) {
            call.arg("count", static_cast<uint64_t>(count));
            if (written) *written = 0;
            if (!buffer) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            if (!upload_) return call.result(kStgAccessDenied);
            // Either flag means that the sink is gone. The answers differ so that a caller can
            // tell an abandoned upload from a finished one.
            if (cancelled_) return call.result(kCancelled);
            if (committed_) return call.result(E_UNEXPECTED);
            // A device that reports fewer bytes than it was given keeps only those.
            uint32_t reported = call.inject().reportCount(count);
            // Given 4096 bytes and a reported count of 1000, the sink gets the first 1000 and the
            // caller is expected to go on from there. A larger reported count must not make the
            // sink read past the buffer.
            uint32_t kept = std::min<uint32_t>(count, reported);
            if (FAILED(hr = sink_->write(buffer, kept))) return call.result(hr);
            CounterAdd(Counter::BytesWritten, kept);
            call.transferred(kept);
            // Advances only after the sink took the bytes, so a failed write is not counted.
            // Commit compares this total with the announced size.
            written_ += kept;
            if (written) *written = reported;
            call.arg("written", static_cast<uint64_t>(reported));
            return call.result(call.inject().replace(S_OK));
        });
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        return Run(kSeek, this, [&](Call& call) {
            call.argSigned("move", move.QuadPart).arg("origin", static_cast<uint64_t>(origin));
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            if (upload_) return call.result(E_NOTIMPL);  // uploads go front to back
            // An origin other than the three known ones yields -1, which the next line refuses.
            int64_t base = origin == STREAM_SEEK_SET   ? 0
                           : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position_)
                           : origin == STREAM_SEEK_END ? static_cast<int64_t>(source_->length())
                                                       : -1;
            if (base < 0) return call.result(kStgInvalidFunction);
            // Refuses a target before the start and leaves position_ unchanged. For an object of
            // 1000 bytes, -100 from the end gives 900, while -1001 is refused. A position beyond
            // the end is not refused here.
            if (move.QuadPart < 0 && -move.QuadPart > base) return call.result(kStgInvalidFunction);
            // Adding a negative move as unsigned wraps round to the right value: 1000 plus the
            // unsigned form of -100 is 900.
            position_ = static_cast<uint64_t>(base) + static_cast<uint64_t>(move.QuadPart);
            if (newPosition) newPosition->QuadPart = position_;
            call.arg("newPosition", position_);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return notImplemented(kSetSize); }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return notImplemented(kCopyTo);
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override {
        return Run(kCommit, this, [&](Call& call) {
            call.arg("flags", static_cast<uint64_t>(flags));
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // Comes before the next test, so that a cancelled upload does not report a successful
            // commit.
            if (cancelled_) return call.result(kCancelled);
            // A read stream has nothing to commit, and a second Commit must not create a second
            // object; both simply succeed.
            if (!upload_ || committed_) return call.result(S_OK);
            // With 1000 bytes announced and 900 written, the commit is refused but the upload
            // stays open, so the missing 100 can be written and Commit called again. Without an
            // announced size the check is skipped.
            if (device().commitChecksSize && request_.props.size && *request_.props.size != written_)
                return call.result(kInvalidData);
            std::u16string id;
            // On failure neither the flags nor the sink change, so the stream still counts as an
            // open upload.
            if (FAILED(hr = store().commitUpload(request_, *sink_, &id))) return call.result(hr);
            // Set only after the store has made the object. From here GetObjectID answers, Write
            // refuses and the destructor has nothing left to keep.
            committed_ = true;
            objectId_ = std::move(id);
            sink_.reset();
            call.arg("objectId", objectId_.c_str());
            return call.result(S_OK);
        });
    }

    // Abandons an upload: what was written is discarded, and the stream takes no more.
    HRESULT STDMETHODCALLTYPE Revert() override {
        // A read stream has nothing to revert and answers as not implemented, whereas Cancel works
        // in both directions.
        if (!upload_) return notImplemented(kRevert);
        return Run(kRevert, this, [&](Call& call) { return abandon(call); });
    }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return notImplemented(kLockRegion);
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return notImplemented(kUnlockRegion);
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* out, DWORD flags) override {
        return Run(kStat, this, [&](Call& call) {
            call.arg("flags", static_cast<uint64_t>(flags));
            if (!out) return call.result(E_POINTER);
            // Zeroing the structure also leaves pwcsName null, which is what the caller sees when
            // no name was wanted or none is known.
            std::memset(out, 0, sizeof *out);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            out->type = STGTY_STREAM;
            out->grfMode = upload_ ? STGM_WRITE : STGM_READ;
            // An upload reports the bytes kept so far, not the announced size.
            out->cbSize.QuadPart = upload_ ? written_ : source_->length();
            if (!(flags & STATFLAG_NONAME)) {
                // An upload takes its name from the request, as there may be no object yet. A read
                // stream has an empty request and asks the store, so it shows the current name; if
                // that look-up fails, the name is simply left out.
                std::optional<std::u16string> name = EffectiveName(request_.props);
                ObjectProps props;
                if (!upload_ && SUCCEEDED(store().properties(objectId_, &props))) name = EffectiveName(props);
                if (name && !(out->pwcsName = TaskStringInternal(*name))) return call.result(E_OUTOFMEMORY);
            }
            call.arg("size", out->cbSize.QuadPart);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (out) *out = nullptr;
        return notImplemented(kClone);
    }

    HRESULT STDMETHODCALLTYPE GetObjectID(LPWSTR* out) override {
        return Run(kGetObjectID, this, [&](Call& call) {
            if (!out) return call.result(E_POINTER);
            *out = nullptr;
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // A read stream answers with the ID it was opened with.
            if (upload_ && !committed_) return call.result(kNotFound);  // no object before Commit
            if (!(*out = TaskStringInternal(objectId_))) return call.result(E_OUTOFMEMORY);
            call.arg("objectId", *out);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Cancel() override {
        // On a read stream this makes later Reads answer kCancelled.
        return Run(kCancel, this, [&](Call& call) { return abandon(call); });
    }

private:
    // Revert and Cancel alike: an upload not yet committed is dropped with what was written.
    HRESULT abandon(Call& call) {
        HRESULT hr;
        // A call stopped here changes nothing, so an upload stays open if the device check or an
        // injected failure ends the call.
        if (call.stops(useDevice(), &hr)) return hr;
        // After Commit there is nothing to drop, so the object stays and the answer is still S_OK.
        // Calling it twice does no harm, because resetting an empty sink has no effect.
        if (!committed_) {
            cancelled_ = true;
            sink_.reset();
        }
        return call.result(S_OK);
    }

    // A keepPartial device makes an object of what it received when the write stream goes
    // without Commit or Revert (nor Cancel); a device that went away keeps nothing.
    void keepAbandonedUpload() noexcept {
        // An empty sink_ covers Cancel and Revert, which drop it. The session tests come before
        // device() and store() below, which need a session that is still there.
        if (!upload_ || !sink_ || committed_ || detached() || !session_ || !session_->alive()) return;
        if (device().abandoned != Abandoned::KeepPartial) return;
        try {
            std::u16string id;
            // The announced size is not compared here, so an upload cut short is handed over at
            // the length it reached. The result and the new ID are dropped, because a destructor
            // has nobody to report them to.
            store().commitUpload(request_, *sink_, &id);
        } catch (...) {
            // Out of memory: the device keeps nothing.
        }
    }


    // Constant for the stream's life, as it decides which of source_ and sink_ is in use.
    const bool upload_;
    std::u16string objectId_;  // read: the object; upload: the new object once committed
    std::unique_ptr<ReadSource> source_;
    // Used by uploads; a read stream leaves it default-constructed.
    CreateRequest request_;
    // Set while an upload is open, and reset by Commit, Cancel or Revert.
    std::unique_ptr<UploadSink> sink_;
    // The offset of the next Read; uploads do not use it.
    uint64_t position_ = 0;
    uint64_t written_ = 0;
    bool committed_ = false;
    bool cancelled_ = false;  // by Cancel or Revert
};

}  // namespace

HRESULT NewReadStream(std::shared_ptr<Session> session, std::u16string objectId, std::unique_ptr<ReadSource> source,
                      IStream** out) {
    *out = new DataStream(std::move(session), std::move(objectId), std::move(source));
    return S_OK;
}

// Takes request and sink by value, so they belong to the stream from the call on. If creating it
// throws, the sink is destroyed with the parameters and the upload ends there.
HRESULT NewUploadStream(std::shared_ptr<Session> session, CreateRequest request, std::unique_ptr<UploadSink> sink,
                        IStream** out) {
    *out = new DataStream(std::move(session), std::move(request), std::move(sink));
    return S_OK;
}

}  // namespace sim::service
