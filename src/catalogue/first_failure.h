// The first child a listing could not read. A listing goes on after such a child, and what the
// children after it store (a reader stores its result for every child, a key that cannot be
// added writes its message) would hide the cause; so the cause is noted when it happens (its
// result and the step's message) and put back at the end.
#pragma once

#include "status/status_record.h"

namespace qel {

class FirstFailure {
public:
    // Kept unless a failure came first.
    void note(HRESULT hr, const WCHAR* text) noexcept {
        if (text_ == nullptr) replace(hr, text);
    }
    // Kept whatever came first (an abort).
    void replace(HRESULT hr, const WCHAR* text) noexcept {
        hr_ = hr;
        text_ = text;
    }
    // Put back, whatever came after it.
    void restore() const noexcept {
        if (text_ == nullptr) return;
        status::StoreHresult(hr_);
        status::WriteMessage(text_);
    }

private:
    HRESULT hr_ = S_OK;
    const WCHAR* text_ = nullptr;
};

}  // namespace qel
