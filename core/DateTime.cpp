#include "DateTime.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <unordered_map>

namespace warolin {

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Howard Hinnant's days_from_civil, shifted so that 1899-12-30 is day 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t unixDays = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    return unixDays + 25569; // 1970-01-01 is day 25569
}

namespace {

long UtcOffsetAt(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

// localtime_r takes a lock and walks the zone's transitions; files of one
// reading cluster on few days, so remember the offset per UTC day when it
// holds for the whole day. The cache is per thread, so it needs no lock of
// its own, and the day asked for last is tried first: the clock asks for the
// same day again and again.
long CachedUtcOffset(std::int64_t seconds) {
    thread_local std::unordered_map<std::int64_t, long> byDay;
    thread_local std::int64_t lastDay = std::numeric_limits<std::int64_t>::min();
    thread_local long lastOffset = 0;
    const std::int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    if (day == lastDay)
        return lastOffset;
    if (auto it = byDay.find(day); it != byDay.end()) {
        lastDay = day;
        lastOffset = it->second;
        return lastOffset;
    }
    const long atStart = UtcOffsetAt(day * 86400);
    const long atEnd = UtcOffsetAt(day * 86400 + 86399);
    if (atStart != atEnd)
        return UtcOffsetAt(seconds); // a transition falls on this day
    if (byDay.size() > 100000)
        byDay.clear();
    byDay.emplace(day, atStart);
    lastDay = day;
    lastOffset = atStart;
    return atStart;
}

} // namespace

namespace {

// Any owner of a file can give it any 64-bit time. Beyond about 35,000 years
// either way the local offset means nothing and the arithmetic below would
// overflow, so such times count as that far in the past or the future:
// very old, or very new, always the same way.
constexpr std::int64_t kFurthest = std::int64_t{1} << 40;

} // namespace

double LocalDaysFromUnix(std::int64_t seconds, std::int32_t milliseconds) {
    seconds = std::clamp(seconds, -kFurthest, kFurthest);
    const std::int64_t local = seconds + CachedUtcOffset(seconds);
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    return static_cast<double>(days + 25569) +
           (static_cast<double>(rest) * 1000.0 + milliseconds) / 86400000.0;
}

double FileTimeToDays(std::int64_t mtimeSeconds) {
    mtimeSeconds = std::clamp(mtimeSeconds, -kFurthest, kFurthest);
    std::int64_t even = mtimeSeconds - (((mtimeSeconds % 2) + 2) % 2);
    return LocalDaysFromUnix(even);
}

} // namespace warolin
