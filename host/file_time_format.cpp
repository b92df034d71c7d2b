/*
 * Turns tick counts into date text and Unix seconds with integer arithmetic alone, using no
 * calendar function of the C library. Both text forms go through ToCivil, which splits a count
 * into calendar fields, and then PutCivil, which writes them. The std::string versions run the
 * buffer versions on a local array. No terminating NUL is written, so the returned length alone
 * marks the end of the text.
 */
#include "host/file_time_format.h"

#include <charconv>

namespace fatsift {

namespace {

constexpr u64 kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr u64 kSecondsBefore1970 = 11'644'473'600;

struct CivilTime {
    i64 year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    unsigned hundredths = 0;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void CivilFromDays(i64 days, CivilTime& t) {
    // Day 0 becomes 0000-03-01: with years that start in March, a leap day is the last day of its
    // year. For day 0 of 1970 this gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and
    // monthIndex 10, hence 1970-01-01.
    days += 719468;
    const i64 era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    t.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    t.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February end a year counted from March, so they belong to the next calendar
    // year.
    t.year = static_cast<i64>(yearOfEra) + era * 400 + (t.month <= 2 ? 1 : 0);
}

CivilTime ToCivil(u64 fileTime) {
    CivilTime t;
    const u64 seconds = fileTime / kTicksPerSecond;
    t.hundredths = static_cast<unsigned>(fileTime % kTicksPerSecond / 100'000);
    const i64 sinceEpoch = static_cast<i64>(seconds) - static_cast<i64>(kSecondsBefore1970);
    i64 days = sinceEpoch / 86400;
    i64 rest = sinceEpoch % 86400;
    // Division truncates toward zero, so a time before 1970 needs its remainder moved into 0 to
    // 86399: -1 second becomes day -1 and 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilFromDays(days, t);
    t.hour = static_cast<unsigned>(rest / 3600);
    t.minute = static_cast<unsigned>(rest % 3600 / 60);
    t.second = static_cast<unsigned>(rest % 60);
    return t;
}

// Fills the field from its last digit, padded with zeros, and returns the position after it;
// digits of a value too wide for the field are dropped from the front.
char* PutDigits(char* out, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

// "YYYY-MM-DD", `separator`, "HH:MM:SS"; years past 9999 (only from hostile values) take
// the digits they need.
char* PutCivil(const CivilTime& t, char separator, char* out) {
    if (t.year >= 0 && t.year <= 9999) {
        out = PutDigits(out, static_cast<unsigned>(t.year), 4);
    } else {
        // The largest u64 lies near the year 60000, so five digits are the most, and the longest
        // text (23 characters with hundredths) fits kFileTimeTextCapacity.
        out = std::to_chars(out, out + 20, t.year).ptr;
    }
    *out++ = '-';
    out = PutDigits(out, t.month, 2);
    *out++ = '-';
    out = PutDigits(out, t.day, 2);
    *out++ = separator;
    out = PutDigits(out, t.hour, 2);
    *out++ = ':';
    out = PutDigits(out, t.minute, 2);
    *out++ = ':';
    return PutDigits(out, t.second, 2);
}

}  // namespace

std::size_t PutFileTimeIsoText(u64 fileTime, char* out) {
    if (fileTime == 0) {
        return 0;
    }
    const CivilTime t = ToCivil(fileTime);
    char* end = PutCivil(t, 'T', out);
    if (t.hundredths != 0) {
        *end++ = '.';
        end = PutDigits(end, t.hundredths % 100, 2);
    }
    return static_cast<std::size_t>(end - out);
}

std::size_t PutFileTimeDisplayText(u64 fileTime, char* out) {
    if (fileTime == 0) {
        return 0;
    }
    return static_cast<std::size_t>(PutCivil(ToCivil(fileTime), ' ', out) - out);
}

std::optional<std::string> FileTimeToIsoText(u64 fileTime) {
    if (fileTime == 0) {
        return std::nullopt;
    }
    char text[kFileTimeTextCapacity];
    return std::string(text, PutFileTimeIsoText(fileTime, text));
}

std::string FileTimeToDisplayText(u64 fileTime) {
    char text[kFileTimeTextCapacity];
    return std::string(text, PutFileTimeDisplayText(fileTime, text));
}

i64 FileTimeToUnixSeconds(u64 fileTime) {
    const u64 seconds = fileTime / kTicksPerSecond;
    // The comparison comes first because the unsigned subtraction would wrap for earlier times.
    return seconds > kSecondsBefore1970 ? static_cast<i64>(seconds - kSecondsBefore1970) : 0;
}

}  // namespace fatsift
