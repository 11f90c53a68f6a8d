// Outcome: an operation's StatusCode and local result (`hr`) from its first step to its single
// end. Each step is one line that asks one question and, when the answer is a failure, writes
// the step's message and makes the outcome Error:
//
//     if (out.Failed(device->Content(content.put()), content, msg::kContent)) break;
//
// The end is one of the two recording rules of status_record.h: End keeps a failure already in
// the HRESULT field, EndReplacing always stores the local result. An inner routine (one that an
// operation calls, and that writes its own messages) uses the same steps and ends with
// StoreResult.
#pragma once

#include "status/status_record.h"

namespace qel {

class Outcome {
public:
    HRESULT hr = S_OK;

    // A call's result becomes the local result; a failure is the step's, with its message.
    bool Failed(HRESULT result, const WCHAR* message) noexcept {
        hr = result;
        if (SUCCEEDED(hr)) return false;
        return Fail(message);
    }
    // The same for a call that hands back a reference: a success that handed back nothing is a
    // failure too, E_UNEXPECTED.
    template <typename Reference>
    bool Failed(HRESULT result, const Reference& obtained, const WCHAR* message) noexcept {
        return Failed(SUCCEEDED(result) && !obtained ? E_UNEXPECTED : result, message);
    }

    // A failure the operation finds itself: the local result stays as it is, or becomes `result`.
    bool FailedIf(bool failed, const WCHAR* message) noexcept { return failed && Fail(message); }
    bool FailedIf(bool failed, HRESULT result, const WCHAR* message) noexcept {
        if (!failed) return false;
        hr = result;
        return Fail(message);
    }

    // An inner routine stores its own result and usually writes its own, more precise, message:
    // the step's message is written only into an empty buffer. InnerFailed takes the routine's
    // HRESULT as the local result; InnerFalse is for a routine that answers true or false and
    // leaves the local result as it is.
    bool InnerFailed(HRESULT result, const WCHAR* message) noexcept {
        hr = result;
        return FAILED(hr) && FailKeepingMessage(message);
    }
    bool InnerFalse(bool succeeded, const WCHAR* message) noexcept {
        return !succeeded && FailKeepingMessage(message);
    }
    // A failure without a text of its own: the buffer keeps what it held. FailWithoutText is
    // for an inner routine that has written its message and stored its result already.
    bool FailedWithoutText(HRESULT result) noexcept {
        hr = result;
        if (SUCCEEDED(hr)) return false;
        code_ = StatusError;
        return true;
    }
    template <typename Reference>
    bool FailedWithoutText(HRESULT result, const Reference& obtained) noexcept {
        return FailedWithoutText(SUCCEEDED(result) && !obtained ? E_UNEXPECTED : result);
    }
    void FailWithoutText() noexcept { code_ = StatusError; }

    // A failure that is shown at once while the operation goes on (a listing that finishes its
    // batch): its message, its result as the local result and in the HRESULT field, unless a
    // failure is there already (the first failure is the cause).
    void FailAtOnce(HRESULT result, const WCHAR* message) noexcept {
        hr = result;
        Fail(message);
        status::StoreFailureUnlessFailed(result);
    }

    // The outcome Warning and its message; whether the operation goes on is its own decision.
    void Warn(const WCHAR* message) noexcept {
        status::WriteMessage(message);
        code_ = StatusWarning;
    }

    bool IsError() const noexcept { return code_ == StatusError; }

    // The single end: the StatusCode (Success for an outcome that stayed None) and the result.
    void End() const noexcept { status::RecordEnd(code_, hr); }
    void EndReplacing() const noexcept { status::RecordEndReplacing(code_, hr); }
    // The end of an inner routine: its result replaces what the field held; the StatusCode is
    // left to the operation that called it.
    void StoreResult() const noexcept { status::StoreHresult(hr); }

private:
    bool Fail(const WCHAR* message) noexcept {
        status::WriteMessage(message);
        code_ = StatusError;
        return true;
    }
    bool FailKeepingMessage(const WCHAR* message) noexcept {
        status::WriteMessageIfEmpty(message);
        code_ = StatusError;
        return true;
    }

    StatusCode code_ = StatusNone;
};

}  // namespace qel
