// The lines of the detail list file: the eight fields of the object list file, then the date
// modified and the date created, ten fields separated by TAB. Every text field is escaped, so
// that every name and ID reaches the host whole and every line keeps its ten fields: a
// backslash is written \\, a TAB \t, a CR \r, an LF \n, and a surrogate that is not half of a
// pair \uDXXX (four upper-case hexadecimal digits). The line is built in one buffer of the
// library's heap, kept for the next line and grown only for a longer one, and printed whole.
#pragma once

#include <cstdint>

#include "catalogue/object_properties.h"

namespace qel {

// A date of the platform (VT_DATE: days since 1899-12-30 00:00, the fraction the time of day;
// for a negative value the integer part is the day and the absolute fraction the time),
// rounded to the nearest second, as "YYYY-MM-DDTHH:MM:SS". Empty for a value that is not
// VT_DATE, not finite, or outside the years 100 to 9999.
constexpr size_t kDateTextCapacity = 20;  // 19 characters and the terminator
void DateText(const PROPVARIANT& value, WCHAR (&text)[kDateTextCapacity]) noexcept;

// What a detail line holds beyond the seven properties.
struct ObjectDates {
    WCHAR Modified[kDateTextCapacity] = {};
    WCHAR Created[kDateTextCapacity] = {};
};

class DetailLine {
public:
    // Builds the line of one child (ending in a line feed, which the text mode stores as CR LF);
    // false when the heap refuses the room for it.
    bool build(const WCHAR* objectId, const ObjectProperties& properties, const ObjectDates& dates) noexcept;
    const WCHAR* text() const noexcept { return buffer_.get(); }

private:
    HeapBlock<WCHAR> buffer_;
    size_t capacity_ = 0;
};

}  // namespace qel
