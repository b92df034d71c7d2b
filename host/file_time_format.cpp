#include "host/file_time_format.h"

#include <cstdio>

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
    days += 719468;
    const i64 era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    t.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    t.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    t.year = static_cast<i64>(yearOfEra) + era * 400 + (t.month <= 2 ? 1 : 0);
}

CivilTime ToCivil(u64 fileTime) {
    CivilTime t;
    const u64 seconds = fileTime / kTicksPerSecond;
    t.hundredths = static_cast<unsigned>(fileTime % kTicksPerSecond / 100'000);
    const i64 sinceEpoch = static_cast<i64>(seconds) - static_cast<i64>(kSecondsBefore1970);
    i64 days = sinceEpoch / 86400;
    i64 rest = sinceEpoch % 86400;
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

std::string Format(const CivilTime& t, char separator) {
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u%c%02u:%02u:%02u",
                  static_cast<long long>(t.year), t.month, t.day, separator, t.hour, t.minute,
                  t.second);
    return text;
}

}  // namespace

std::optional<std::string> FileTimeToIsoText(u64 fileTime) {
    if (fileTime == 0) {
        return std::nullopt;
    }
    const CivilTime t = ToCivil(fileTime);
    std::string text = Format(t, 'T');
    if (t.hundredths != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%02u", t.hundredths % 100);
        text += fraction;
    }
    return text;
}

std::string FileTimeToDisplayText(u64 fileTime) {
    return fileTime == 0 ? std::string() : Format(ToCivil(fileTime), ' ');
}

i64 FileTimeToUnixSeconds(u64 fileTime) {
    const u64 seconds = fileTime / kTicksPerSecond;
    return seconds > kSecondsBefore1970 ? static_cast<i64>(seconds - kSecondsBefore1970) : 0;
}

}  // namespace fatsift
