// Outcome: an operation's StatusCode and local result from its first step to its single end.
// Each step is one line that asks one question and, when the answer is a failure, writes the
// step's message and makes the outcome Error; the operation then returns at once:
//
//     if (out.Failed(device->Content(content.put()), content, msg::kContent)) return;
//
// The end runs from the scope: a guard (EndAtScope, EndReplacingAtScope, StoreResultAtScope, or
// a ScopeEnd of the operation's own) declared after the operation's holders records the end
// when the operation returns, before the holders release, which they then do in the reverse of
// their declaration. The two recording rules are status_record.h's: End keeps a failure
// already in the HRESULT field, EndReplacing always stores the local result. An inner routine
// (one that an operation calls, and that writes its own messages) uses the same steps and ends
// with StoreResult.
#pragma once

#include "status/status_record.h"

namespace qel {

// Runs `end` when the scope it is declared in closes, on every return.
template <typename End>
class [[nodiscard]] ScopeEnd {
public:
    explicit ScopeEnd(End end) noexcept : end_(end) {}
    ~ScopeEnd() { end_(); }
    ScopeEnd(const ScopeEnd&) = delete;
    ScopeEnd& operator=(const ScopeEnd&) = delete;

private:
    End end_;
};

class Outcome {
public:
    // The local result: the last call's, or what a step made it.
    HRESULT Result() const noexcept { return hr_; }
    // A call whose result the operation judges itself (a retry, a code that is no failure).
    void SetResult(HRESULT result) noexcept { hr_ = result; }

    // A call's result becomes the local result; a failure is the step's, with its message.
    bool Failed(HRESULT result, const WCHAR* message) noexcept {
        hr_ = result;
        if (SUCCEEDED(hr_)) return false;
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
        hr_ = result;
        return Fail(message);
    }

    // An inner routine stores its own result and usually writes its own, more precise, message:
    // the step's message is written only into an empty buffer. InnerFailed takes the routine's
    // HRESULT as the local result; InnerFalse is for a routine that answers true or false and
    // leaves the local result as it is.
    bool InnerFailed(HRESULT result, const WCHAR* message) noexcept {
        hr_ = result;
        return FAILED(hr_) && FailKeepingMessage(message);
    }
    bool InnerFalse(bool succeeded, const WCHAR* message) noexcept {
        return !succeeded && FailKeepingMessage(message);
    }
    // A failure without a text of its own: the buffer keeps what it held. FailWithoutText is
    // for an inner routine that has written its message and stored its result already.
    bool FailedWithoutText(HRESULT result) noexcept {
        hr_ = result;
        if (SUCCEEDED(hr_)) return false;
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
        hr_ = result;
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
    void End() const noexcept { status::RecordEnd(code_, hr_); }
    void EndReplacing() const noexcept { status::RecordEndReplacing(code_, hr_); }
    // The end of an inner routine: its result replaces what the field held; the StatusCode is
    // left to the operation that called it.
    void StoreResult() const noexcept { status::StoreHresult(hr_); }

    // The same ends, run when the operation's scope closes: declared after its holders.
    auto EndAtScope() const noexcept {
        return ScopeEnd([this]() noexcept { End(); });
    }
    auto EndReplacingAtScope() const noexcept {
        return ScopeEnd([this]() noexcept { EndReplacing(); });
    }
    auto StoreResultAtScope() const noexcept {
        return ScopeEnd([this]() noexcept { StoreResult(); });
    }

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

    HRESULT hr_ = S_OK;
    StatusCode code_ = StatusNone;
};

}  // namespace qel
