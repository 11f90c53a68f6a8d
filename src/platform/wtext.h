// The library's own small UTF-16 helpers, in place of the C runtime's wide string
// functions (whose wchar_t is 32-bit here). All of them bound their writes by a capacity.
#pragma once

#include <cstddef>

#include "qel_types.h"

namespace qel {

inline size_t WLength(const WCHAR* s) noexcept {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

inline bool IsHighSurrogate(WCHAR c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(WCHAR c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// Copies at most `count` code units of `source` (stopping at its terminator) into a buffer of
// `capacity` code units, always terminating. A text that does not fit is cut to the longest
// prefix of whole characters: never between the two halves of a surrogate pair. Where the
// buffer cuts it, the code unit after the cut tells whether a high surrogate before it is half
// of a pair (a lone one is kept); where `count` cuts it, nothing after the cut may be read, so a
// high surrogate at the end is dropped. Returns the code units copied.
inline size_t WCopyBounded(WCHAR* dest, size_t capacity, const WCHAR* source, size_t count) noexcept {
    if (capacity == 0) return 0;
    size_t n = 0;
    bool splitsPair = false;
    if (source) {
        while (n < count && source[n] != 0 && n + 1 < capacity) ++n;
        if (n > 0 && IsHighSurrogate(source[n - 1]))
            splitsPair = n < count ? IsLowSurrogate(source[n]) : true;
    }
    if (splitsPair) --n;
    for (size_t i = 0; i < n; ++i) dest[i] = source[i];
    dest[n] = 0;
    return n;
}

template <size_t N>
inline size_t WCopy(WCHAR (&dest)[N], const WCHAR* source) noexcept {
    return WCopyBounded(dest, N, source, static_cast<size_t>(-1));
}

}  // namespace qel
