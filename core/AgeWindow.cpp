#include "AgeWindow.h"

#include <algorithm>
#include <cmath>

#include "DateTime.h"

namespace warolin {

namespace {

// No local offset is more than a day away from UTC; two days leave room for
// the rounding to even seconds and a time-zone database that changed its
// mind about a zone.
constexpr std::int64_t kMargin = 2 * 86400;
// FileTimeToDays treats every time beyond this as this far: the same here.
constexpr std::int64_t kFurthest = std::int64_t{1} << 40;

/// Unix seconds of a moment given in local days, taking the day as UTC:
/// within a day of the true moment.
std::int64_t RoughSeconds(double localDays) {
    const double seconds = (localDays - 25569.0) * 86400.0;
    return static_cast<std::int64_t>(std::clamp(std::floor(seconds),
                                                -static_cast<double>(kFurthest) + kMargin,
                                                static_cast<double>(kFurthest) - kMargin));
}

} // namespace

AgeWindow::AgeWindow(double now, double minDays, double maxDays)
    : now_(now), minDays_(minDays), maxDays_(maxDays) {
    if (!(minDays < maxDays)) {
        empty_ = true; // a lower bound at or above the upper one selects nothing
        return;
    }
    // Inside: written >= now - maxDays and written < now - minDays.
    const std::int64_t oldest = RoughSeconds(now - maxDays);
    const std::int64_t newest = RoughSeconds(now - minDays);
    outsideBefore_ = oldest - kMargin;
    insideFrom_ = oldest + kMargin;
    insideTo_ = newest - kMargin;
    outsideFrom_ = newest + kMargin;
}

bool AgeWindow::SelectsExactly(std::int64_t mtimeSeconds) const {
    // Older than the lower bound, and at most as old as the upper one.
    const double written = FileTimeToDays(mtimeSeconds);
    return now_ > written + minDays_ && now_ <= written + maxDays_;
}

bool AgeWindow::Selects(std::int64_t mtimeSeconds) const {
    if (empty_)
        return false;
    const std::int64_t t = std::clamp(mtimeSeconds, -kFurthest, kFurthest);
    if (t < outsideBefore_ || t >= outsideFrom_)
        return false;
    if (t >= insideFrom_ && t < insideTo_)
        return true;
    return SelectsExactly(mtimeSeconds);
}

} // namespace warolin
