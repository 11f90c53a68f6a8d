// The detail line: its escapes, its number and date texts, one buffer for the whole line.
#include "catalogue/detail_line.h"

#include <cmath>

#include "platform/wtext.h"

namespace qel {

namespace {

constexpr WCHAR kFolder[] = QEL_TEXT("FOLDER");
constexpr WCHAR kFile[] = QEL_TEXT("FILE");
constexpr WCHAR kTab = QEL_TEXT('\t');
constexpr WCHAR kBackslash = QEL_TEXT('\\');
constexpr WCHAR kHexDigits[] = QEL_TEXT("0123456789ABCDEF");
constexpr size_t kEscapeWidth = 6;    // \uDXXX: the widest a code unit becomes
constexpr size_t kDecimalWidth = 20;  // 18446744073709551615

// 1899-12-30, the platform's day 0, counted from 1970-01-01.
constexpr int64_t kDayZeroFromUnixEpoch = -25569;
constexpr int64_t kSecondsPerDay = 86400;
// Far beyond the year 9999 (about 2.9 million days), so that no conversion overflows.
constexpr double kDaysBound = 1.0e7;
constexpr int64_t kFirstYear = 100;
constexpr int64_t kLastYear = 9999;

// The escape of a code unit that cannot stand for itself; 0 when it stands as it is.
WCHAR EscapeLetter(WCHAR c) noexcept {
    switch (c) {
        case QEL_TEXT('\\'): return QEL_TEXT('\\');
        case QEL_TEXT('\t'): return QEL_TEXT('t');
        case QEL_TEXT('\r'): return QEL_TEXT('r');
        case QEL_TEXT('\n'): return QEL_TEXT('n');
        default: return 0;
    }
}

// Whether the code unit at `i` is a surrogate without its other half.
bool LoneSurrogate(const WCHAR* s, size_t i) noexcept {
    if (IsHighSurrogate(s[i])) return !IsLowSurrogate(s[i + 1]);  // the terminator ends any pair
    if (IsLowSurrogate(s[i])) return i == 0 || !IsHighSurrogate(s[i - 1]);
    return false;
}

// Appends at `out`, which has room; returns the new end.
WCHAR* Escaped(WCHAR* out, const WCHAR* s) noexcept {
    for (size_t i = 0; s[i] != 0; ++i) {
        const WCHAR c = s[i];
        if (const WCHAR letter = EscapeLetter(c)) {
            *out++ = kBackslash;
            *out++ = letter;
        } else if (LoneSurrogate(s, i)) {
            *out++ = kBackslash;
            *out++ = QEL_TEXT('u');
            for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHexDigits[(c >> shift) & 0xF];
        } else {
            *out++ = c;
        }
    }
    return out;
}

WCHAR* Plain(WCHAR* out, const WCHAR* s) noexcept {
    while (*s) *out++ = *s++;
    return out;
}

WCHAR* Decimal(WCHAR* out, uint64_t value) noexcept {
    WCHAR digits[kDecimalWidth];
    size_t n = 0;
    do {
        digits[n++] = static_cast<WCHAR>(QEL_TEXT('0') + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

// Zero-padded, `width` digits.
WCHAR* Digits(WCHAR* out, int64_t value, int width) noexcept {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<WCHAR>(QEL_TEXT('0') + value % 10);
        value /= 10;
    }
    return out + width;
}

// The civil date of a day counted from 1970-01-01 (the proleptic Gregorian calendar), by eras
// of 400 years, which repeat exactly.
void CivilDate(int64_t days, int64_t& year, int64_t& month, int64_t& day) noexcept {
    days += 719468;  // from 0000-03-01, so that the leap day ends each year
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// The length of `s` escaped.
size_t EscapedLength(const WCHAR* s) noexcept {
    size_t n = 0;
    for (size_t i = 0; s[i] != 0; ++i) n += EscapeLetter(s[i]) ? 2 : LoneSurrogate(s, i) ? kEscapeWidth : 1;
    return n;
}

}  // namespace

void DateText(const PROPVARIANT& value, WCHAR (&text)[kDateTextCapacity]) noexcept {
    text[0] = 0;
    if (value.vt != VT_DATE) return;
    const double v = value.date;
    if (!std::isfinite(v) || !(std::fabs(v) < kDaysBound)) return;

    const double whole = std::trunc(v);
    int64_t days = static_cast<int64_t>(whole);
    int64_t seconds = std::llround(std::fabs(v - whole) * static_cast<double>(kSecondsPerDay));
    if (seconds >= kSecondsPerDay) {  // rounded up to midnight: the next day in the calendar
        seconds -= kSecondsPerDay;
        ++days;
    }
    int64_t year = 0, month = 0, day = 0;
    CivilDate(days + kDayZeroFromUnixEpoch, year, month, day);
    if (year < kFirstYear || year > kLastYear) return;

    WCHAR* out = Digits(text, year, 4);
    *out++ = QEL_TEXT('-');
    out = Digits(out, month, 2);
    *out++ = QEL_TEXT('-');
    out = Digits(out, day, 2);
    *out++ = QEL_TEXT('T');
    out = Digits(out, seconds / 3600, 2);
    *out++ = QEL_TEXT(':');
    out = Digits(out, seconds / 60 % 60, 2);
    *out++ = QEL_TEXT(':');
    out = Digits(out, seconds % 60, 2);
    *out = 0;
}

bool DetailLine::build(const WCHAR* objectId, const ObjectProperties& p, const ObjectDates& dates) noexcept {
    const WCHAR* kind = p.IsFolder ? kFolder : kFile;
    const size_t needed = EscapedLength(objectId) + WLength(kind) + EscapedLength(p.Name) +
                          EscapedLength(p.ParentId) + EscapedLength(p.PersistentUniqueId) +
                          EscapedLength(p.ContentType) + EscapedLength(p.Format) + kDecimalWidth +
                          WLength(dates.Modified) + WLength(dates.Created) + 9 /* TABs */ + 2 /* LF, terminator */;
    if (needed > capacity_) {
        // At least doubled, so that a folder of ever longer names grows it only a few times.
        const size_t grown = needed > 2 * capacity_ ? needed : 2 * capacity_;
        capacity_ = 0;
        if (!buffer_.allocate(grown)) return false;
        capacity_ = grown;
    }

    WCHAR* out = buffer_.get();
    out = Escaped(out, objectId);
    *out++ = kTab;
    out = Plain(out, kind);
    *out++ = kTab;
    out = Escaped(out, p.Name);
    *out++ = kTab;
    out = Escaped(out, p.ParentId);
    *out++ = kTab;
    out = Escaped(out, p.PersistentUniqueId);
    *out++ = kTab;
    out = Escaped(out, p.ContentType);
    *out++ = kTab;
    out = Escaped(out, p.Format);
    *out++ = kTab;
    out = Decimal(out, p.Size);
    *out++ = kTab;
    out = Plain(out, dates.Modified);
    *out++ = kTab;
    out = Plain(out, dates.Created);
    *out++ = QEL_TEXT('\n');
    *out = 0;
    return true;
}

}  // namespace qel
