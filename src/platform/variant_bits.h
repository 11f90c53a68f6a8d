// A PROPVARIANT as plain bits: what its tag owns is not looked at. An empty variant is all zero
// bits (VT_EMPTY is zero); a variant moves bit for bit, as the platform moves them, and the
// source is left empty. Every copy or clear of a variant's bytes goes through these.
#pragma once

#include "qel_types.h"

namespace qel {

inline void ZeroVariantBits(PROPVARIANT& value) noexcept {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
    for (decltype(sizeof(value)) i = 0; i < sizeof(value); ++i) bytes[i] = 0;
}

// `to`'s old bits are overwritten, not cleared: whoever calls this has given them back.
inline void CopyVariantBits(PROPVARIANT& to, const PROPVARIANT& from) noexcept {
    const unsigned char* source = reinterpret_cast<const unsigned char*>(&from);
    unsigned char* target = reinterpret_cast<unsigned char*>(&to);
    for (decltype(sizeof(to)) i = 0; i < sizeof(to); ++i) target[i] = source[i];
}

inline void MoveVariantBits(PROPVARIANT& to, PROPVARIANT& from) noexcept {
    if (&to == &from) return;
    CopyVariantBits(to, from);
    ZeroVariantBits(from);
}

// A variant with nothing in it, for a value returned or handed out.
inline PROPVARIANT EmptyVariant() noexcept {
    PROPVARIANT value;
    ZeroVariantBits(value);
    return value;
}

}  // namespace qel
