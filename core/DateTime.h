// Dates as days since 30 December 1899 in local time, the fraction being the time of day.
#pragma once

#include <cstdint>

namespace warolin {

/// Converts seconds since the Unix epoch to local days, using the machine's
/// time-zone database for the offset in force at that moment.
double LocalDaysFromUnix(std::int64_t seconds, std::int32_t milliseconds = 0);

/// A file's last-write time in local days, with odd seconds and fractions of
/// a second dropped (the two-second granularity of file times).
double FileTimeToDays(std::int64_t mtimeSeconds);

/// Days between 30 December 1899 and the civil date, proleptic Gregorian.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);

} // namespace warolin
